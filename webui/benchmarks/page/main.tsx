// The page benchmarks: the application's own screens, mounted on synthetic native data
// (64 tracks of 1,000 regions, meter frames, region-list deltas), driven frame by frame
// with requestAnimationFrame in the program's real web view. The benchmark program
// (webui/benchmarks/PageBenchmarks.cpp) starts the program with this page, calls
// `window.__pageBench`, and reports the figures.
import { render } from "preact";
import "../../src/styles.css";
import { App } from "../../src/app/App";
import { createAppContext, type AppContext } from "../../src/app/context";
import { juceNativeFunction } from "../../src/bridge/native";
import { applyRegionListPayload, type RegionList } from "../../src/state/regionList";
import { FrameClock, type FrameSamples } from "./frameClock";
import { syntheticMeterFrame, syntheticMidiSession, syntheticRegion, syntheticRegionList, syntheticSmf, syntheticTracks, transportAt120, type SyntheticClip } from "./syntheticSession";
import { parseSmf } from "../../src/midi/smf";
import { uploadBody } from "../../src/diagnostics/upload";
import { uploadFixtures } from "../../src/diagnostics/uploadFixtures";
import { pasteOf200Regions, undoOfAMove, undoOfATrackDeletion } from "./undoRuns";
import { LANE_DB, laneReapply, syntheticLane, touchWrite } from "./laneRuns";
import { heightOfValue } from "../../src/automation/targets";

const TRACKS = 64;
const REGIONS_PER_TRACK = 1000;
const DELTA_LIST_REGIONS = 10_000;

type Result = FrameSamples | { scriptMs: number[] } | { nativeMs: number[] } | { roundTripMs: number[]; points: number[] } | { error: string };

const clock = new FrameClock();
clock.install(window);

const tracks = syntheticTracks(TRACKS);
const results = new Map<string, Result>();
let context: AppContext | null = null;
let clips: SyntheticClip[] = [];

/** The native side as the screens see it, answering from the synthetic session. */
async function syntheticNative(requestText: string): Promise<unknown> {
  const request = JSON.parse(requestText) as { id: string; method: string };
  // A MIDI edit answers the region as it would be; the benchmark pushes the list delta itself.
  if (request.method === "regions.upsertMidiNotes") return JSON.stringify({ id: request.id, result: editedMidiRegion(JSON.parse(requestText).params) });
  if (request.method === "fs.readFile") {
    const path = String((JSON.parse(requestText) as { params?: { path?: unknown } }).params?.path ?? "");
    return JSON.stringify({ id: request.id, result: path.endsWith("/native-trace.log") ? { success: true, contents: TRACE_TEXT } : { success: false, error: "no such file" } });
  }
  if (request.method === "bridge.dispatchResource") ++laneStores;
  const answers: Record<string, unknown> = {
    "bridge.writeRequestResource": { success: true, resourceFile: "/page-benchmark-data/request.json" },
    "fs.getAppSupportDir": { path: "/page-benchmark-data" },
    "tracks.getAll": context?.store.tracks.value ?? tracks,
    "markers.getAll": [],
    "clips.getAll": clips.map((c) => ({ id: c.id, url: "" })),
  };
  return JSON.stringify({ id: request.id, result: answers[request.method] ?? { success: true } });
}

/** How many requests went to the native side as request files (a lane drag's stores). */
let laneStores = 0;

/** A trace log of 10,000 lines, as the native trace writes them. */
const TRACE_LINES = 10_000;
const TRACE_TEXT = Array.from({ length: TRACE_LINES }, (_, i) => {
  const at = `${String(Math.floor(i / 600) % 60).padStart(2, "0")}:${String(Math.floor(i / 10) % 60).padStart(2, "0")}.${String((i * 97) % 1000).padStart(3, "0")}`;
  return `[thread message] ${at} - [Quillmoor][bridge] request ${i} regions.list answered in ${(i * 7) % 40} ms (${64 + (i % 900)} bytes)`;
}).join("\n");

function traceView(): HTMLElement | null {
  return document.querySelector<HTMLElement>('[role="log"][aria-label="Trace log"]');
}

function tab(name: string): HTMLElement {
  const found = [...document.querySelectorAll<HTMLElement>('[role="tab"]')].find((t) => t.textContent === name);
  if (!found) throw new Error(`no tab ${name}`);
  return found;
}

/** The Diagnostics window open (its command exists once the screens have mounted). */
async function openDiagnostics(): Promise<void> {
  const open = () => document.querySelector('[role="tablist"][aria-label="Diagnostics"]');
  for (let i = 0; i < 600 && !open(); ++i) {
    context!.commands.run("help.diagnostics");
    await nextFrame();
  }
  if (!open()) throw new Error("the Diagnostics window did not open");
}

/** The trace log tab chosen until its rows are painted: the time to the first frame that shows them. */
async function traceLogShown(): Promise<number> {
  await openDiagnostics();
  tab("Reports").click();
  await settle(3);
  const t0 = performance.now();
  tab("Trace log").click();
  for (let i = 0; i < 600 && !traceView()?.querySelector(".trace-line"); ++i) await nextFrame();
  if (!traceView()?.querySelector(".trace-line")) throw new Error("the trace log showed no lines");
  await nextFrame();
  return performance.now() - t0;
}

const nextFrame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));
const settle = async (frames: number) => {
  for (let i = 0; i < frames; ++i) await nextFrame();
};

function timeline(): HTMLCanvasElement {
  const canvas = document.querySelector<HTMLCanvasElement>("canvas.timeline");
  if (!canvas) throw new Error("no timeline canvas");
  return canvas;
}

/** How many pixels of the timeline, once it has rested after the last step, differ from
    the picture a frame that draws everything makes (the track list replaced by an equal
    one makes the timeline draw its content anew). */
async function settledPixelsUnlikeFullRedraw(): Promise<number> {
  const canvas = timeline();
  const pixels = () => canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
  await new Promise((resolve) => setTimeout(resolve, SETTLE_WAIT_MS));
  await settle(3);
  const settled = pixels();
  context!.store.tracks.value = [...context!.store.tracks.value];
  await settle(3);
  const redrawn = pixels();
  let differing = 0;
  for (let i = 0; i < settled.length; i += 4)
    if (settled[i] !== redrawn[i] || settled[i + 1] !== redrawn[i + 1] || settled[i + 2] !== redrawn[i + 2] || settled[i + 3] !== redrawn[i + 3]) ++differing;
  return differing;
}

/** Longer than the timeline waits, after the view last moved, to draw it exactly. */
const SETTLE_WAIT_MS = 400;

function wheel(target: HTMLElement, init: WheelEventInit): void {
  const box = target.getBoundingClientRect();
  target.dispatchEvent(new WheelEvent("wheel", { bubbles: true, cancelable: true, clientX: box.left + box.width / 2, clientY: box.top + box.height / 2, ...init }));
}

const MIDI_NOTES = 10_000;
let midiRegion = syntheticMidiSession(MIDI_NOTES).region;

/** The MIDI region after an upsert of notes by id. */
function editedMidiRegion(params: { midiNotes: { id: string; startTicks: number }[]; changedNotesOnlyInResult?: boolean }) {
  const byId = new Map(params.midiNotes.map((n) => [n.id, n]));
  const notes = (midiRegion.midiNotes as { id: string; startTicks: number }[]).map((n) => byId.get(n.id) ?? n);
  // The native side lists the notes by start (ties as they were).
  if (notes.some((n, i) => i > 0 && n.startTicks < notes[i - 1].startTicks)) notes.sort((a, b) => a.startTicks - b.startTicks);
  midiRegion = { ...midiRegion, midiNotes: notes };
  if (!params.changedNotesOnlyInResult) return midiRegion;
  // As the native side answers an editor that keeps the region: the named notes alone.
  const { midiNotes: _notes, midiControllers: _controllers, ...keys } = midiRegion as Record<string, unknown>;
  return { ...keys, changedMidiNotes: notes.filter((n) => byId.has(n.id)) };
}

function pianoRoll(): HTMLCanvasElement {
  const canvas = document.querySelector<HTMLCanvasElement>("canvas.piano-roll");
  if (!canvas) throw new Error("no piano roll");
  return canvas;
}

/** The session of one instrument track with a 10,000-note region, open in the MIDI editor
    of screens mounted afresh: each MIDI run starts from the same view, selection and notes,
    whatever ran before it. */
async function openMidiEditor(): Promise<void> {
  const session = syntheticMidiSession(MIDI_NOTES);
  midiRegion = session.region;
  mountScreens("midi", session.tracks as typeof tracks, { seq: 1, regions: [session.region] });
  await sessionScreenShown();
  // The region is double-clicked where the arrange view lists it, once it is laid out.
  const entry = () => document.querySelector<HTMLElement>('[aria-label="Regions"] [data-region-id="midi-region"]');
  for (let i = 0; i < 600 && !entry(); ++i) await nextFrame();
  const box = entry()?.getBoundingClientRect();
  if (!box) throw new Error("the arrange view did not show the MIDI region");
  timeline().dispatchEvent(new MouseEvent("dblclick", { bubbles: true, clientX: box.left + Math.min(10, box.width / 2), clientY: box.top + box.height / 2 }));
  for (let i = 0; i < 600 && !document.querySelector("canvas.piano-roll"); ++i) await nextFrame();
  pianoRoll();
  await settle(30);
}

function pointer(target: HTMLElement, type: string, x: number, y: number): void {
  target.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, buttons: type === "pointerup" ? 0 : 1, pointerId: 1 }));
}

const LANE_POINTS = 10_000;

/** A track with a volume lane of 10,000 points spread over the timeline's width (all in
    view), its lanes shown, on screens mounted afresh. Answers the lane row's box and where
    the line lies in it. */
async function openLaneSession(): Promise<{ x: number; y: number }> {
  mountScreens("lane", syntheticTracks(1), { seq: 1, regions: [] });
  await sessionScreenShown();
  await settle(10);
  const width = timeline().getBoundingClientRect().width;
  const [track, master] = syntheticTracks(1) as Record<string, unknown>[];
  // The view's default zoom: 0.05 px per ms.
  const lane = syntheticLane(String(track.id), LANE_POINTS, width / 0.05);
  context!.store.tracks.value = [{ ...track, automationLanes: [lane] }, master];
  const toggle = () => document.querySelector<HTMLElement>('[aria-label^="Automation lanes of"]');
  for (let i = 0; i < 600 && !toggle(); ++i) await nextFrame();
  toggle()?.click();
  const header = () => document.querySelector<HTMLElement>('li.lane-header[aria-label^="Volume lane of"]');
  for (let i = 0; i < 600 && !header(); ++i) await nextFrame();
  const row = header()?.getBoundingClientRect();
  if (!row) throw new Error("the lane did not show");
  await settle(30);
  // The lane row lies below the track's row, of the same height; the line inside its padding.
  const canvas = timeline().getBoundingClientRect();
  const pad = 6;
  const top = canvas.top + row.height;
  return { x: canvas.left + canvas.width / 2, y: top + pad + (1 - heightOfValue(lane.target, LANE_DB)) * (row.height - 2 * pad) };
}

const runs: Record<string, () => Promise<Result>> = {
  /** A point of a 10,000-point lane dragged up and down, one pointer move a frame; the lane
      goes out whole as it changes (the latest one while a store runs). */
  laneDrag: async () => {
    const at = await openLaneSession();
    const canvas = timeline();
    laneStores = 0;
    pointer(canvas, "pointerdown", at.x, at.y);
    const samples = await clock.frames(240, (i) => pointer(canvas, "pointermove", at.x, at.y + 4 + (i % 30)));
    pointer(canvas, "pointerup", at.x, at.y + 4);
    await settle(10);
    return laneStores > 0 ? samples : { error: "the drag stored no lane: no point was under the pointer" };
  },

  /** Against the program: the same lane stored on its track "2" (made by the benchmark). */
  laneReapply: () => laneReapply("2", LANE_POINTS, 60_000, 20),

  /** Against the program, playing: a Touch pass on track "1"'s fader (see setTouchWriteSeconds). */
  touchWrite: () => touchWrite("1", touchWriteSeconds),

  /** The piano roll with 10,000 notes in view, scrolled along the time by 20 px a frame and
      back. */
  pianoRollScroll: async () => {
    await openMidiEditor();
    return clock.frames(240, (i) => wheel(pianoRoll(), { shiftKey: true, deltaY: Math.floor(i / 60) % 2 ? -20 : 20 }));
  },

  /** The same zoomed in and out around the middle. */
  pianoRollZoom: async () => {
    await openMidiEditor();
    return clock.frames(240, (i) => wheel(pianoRoll(), { ctrlKey: true, deltaY: Math.floor(i / 12) % 2 ? -1 : 1 }));
  },

  /** 1,000 selected notes dragged, one pointer move a frame. */
  pianoRollDrag: async () => {
    await openMidiEditor();
    const canvas = pianoRoll();
    const box = canvas.getBoundingClientRect();
    // A band over the first quarter of the notes selects about 2,500; the drag takes its first.
    pointer(canvas, "pointerdown", box.left + 1, box.top + 1);
    pointer(canvas, "pointermove", box.left + box.width * 0.1, box.bottom - 1);
    pointer(canvas, "pointerup", box.left + box.width * 0.1, box.bottom - 1);
    // The notes are named a moment after the view rests.
    let option: HTMLElement | null = null;
    for (let frame = 0; frame < 120 && !option; ++frame) {
      await settle(1);
      option = document.querySelector<HTMLElement>('[aria-label="Notes"] [aria-selected="true"]');
    }
    if (!option) return { error: "no note was selected" };
    const grab = option.getBoundingClientRect();
    const x0 = grab.left + grab.width / 2;
    const y0 = grab.top + grab.height / 2;
    pointer(canvas, "pointerdown", x0, y0);
    const samples = await clock.frames(180, (i) => pointer(canvas, "pointermove", x0 + 4 + (i % 60), y0));
    canvas.dispatchEvent(new PointerEvent("pointercancel", { bubbles: true, pointerId: 1 }));
    return samples;
  },

  /** One note moved by a pointer drag: from pointer up until the region list holds the edit
      (the command answered and its list delta delivered, as the native side does both). */
  noteEditToList: async () => {
    await openMidiEditor();
    const app = context!;
    const canvas = pianoRoll();
    const scriptMs: number[] = [];
    for (let i = 0; i < 30; ++i) {
      const option = document.querySelectorAll<HTMLElement>('[aria-label="Notes"] [role="option"]')[i * 7];
      if (!option) return { error: "no note to move" };
      const b = option.getBoundingClientRect();
      const x = b.left + Math.min(3, b.width / 2);
      const y = b.top + b.height / 2;
      pointer(canvas, "pointerdown", x, y);
      pointer(canvas, "pointermove", x + 30, y);
      // The drag is on screen before the button comes up, as a hand's drag is.
      await settle(2);
      const before = app.store.regions.value;
      const t0 = performance.now();
      pointer(canvas, "pointerup", x + 30, y);
      // The native side answers the command and pushes the region's new text.
      await new Promise((resolve) => setTimeout(resolve, 0));
      const edited = midiRegion;
      await app.pushes.deliver({ event: "regionListV2", data: { seq: before.seq + 1, base: before.seq, upserts: [edited], removed: [] } });
      await nextFrame();
      scriptMs.push(performance.now() - t0);
      if (app.store.regions.value === before) return { error: "the edit did not reach the list" };
      await settle(3);
    }
    return { scriptMs };
  },

  /** A 1 MB standard MIDI file read by the page's parser. */
  smfParse: async () => {
    const bytes = syntheticSmf(1_000_000);
    const scriptMs: number[] = [];
    for (let i = 0; i < 12; ++i) {
      const t0 = performance.now();
      const parsed = parseSmf(bytes);
      scriptMs.push(performance.now() - t0);
      if (!parsed.ok) return { error: parsed.message };
    }
    return { scriptMs: scriptMs.slice(2) };
  },

  /** The Diagnostics window's trace log of 10,000 lines: from choosing its tab to the first
      frame that shows its rows (read, split and laid out). */
  traceLogFirstPaint: async () => {
    const scriptMs: number[] = [];
    for (let i = 0; i < 12; ++i) scriptMs.push(await traceLogShown());
    return { scriptMs: scriptMs.slice(2) };
  },

  /** The same log scrolled, 48 px a frame, down and up. */
  traceLogScroll: async () => {
    await traceLogShown();
    const view = traceView()!;
    const samples = await clock.frames(240, (i) => (view.scrollTop += Math.floor(i / 60) % 2 ? -48 : 48));
    const dialog = document.querySelector('[role="dialog"][aria-labelledby="diagnostics-title"]');
    [...(dialog?.querySelectorAll<HTMLButtonElement>("button") ?? [])].find((b) => b.textContent === "Close")?.click();
    return samples;
  },

  /** The upload body of a crash report of about 800 KB (the bound of a queued report), built
      as the report dialog shows it and the upload sends it. */
  uploadBody: async () => {
    const crash = uploadFixtures().crash;
    const tail = (kb: number) => (crash.nativeTraceTail as string).repeat(Math.ceil((kb * 1000) / (crash.nativeTraceTail as string).length)).slice(0, kb * 1000);
    const report = { ...crash, nativeTraceTail: tail(400), sessionLogTail: tail(250), diagnosticLogTail: tail(150) };
    const scriptMs: number[] = [];
    let bytes = 0;
    for (let i = 0; i < 14; ++i) {
      const t0 = performance.now();
      bytes = uploadBody(report).length;
      scriptMs.push(performance.now() - t0);
      await nextFrame();
    }
    return bytes > 800_000 ? { scriptMs: scriptMs.slice(4) } : { error: `the body was only ${bytes} characters` };
  },

  /** Scrolling along the time, 40 px a frame. */
  timelineScroll: async () => {
    await timelineSession();
    return clock.frames(240, () => wheel(timeline(), { deltaX: 40 }));
  },

  /** Scrolling through the tracks, down and up. */
  timelineVerticalScroll: async () => {
    await timelineSession();
    return clock.frames(240, (i) => wheel(timeline(), { deltaY: Math.floor(i / 60) % 2 ? -24 : 24 }));
  },

  /** Zooming out and in around the middle, 18 wheel steps each way; once the view rests,
      the timeline must show exactly what a frame that draws everything shows. */
  timelineZoom: async () => {
    await timelineSession();
    const samples = await clock.frames(240, (i) => wheel(timeline(), { ctrlKey: true, deltaY: Math.floor(i / 18) % 2 ? -1 : 1 }));
    const differing = await settledPixelsUnlikeFullRedraw();
    return differing === 0 ? samples : { error: `the timeline settled after zooming differs from a full redraw in ${differing} pixels` };
  },

  /** The floor: a canvas of the timeline's size over it, filled every frame and nothing else. */
  emptyCanvas: async () => {
    await timelineSession();
    const box = timeline().getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    const canvas = document.createElement("canvas");
    canvas.width = Math.round(box.width * ratio);
    canvas.height = Math.round(box.height * ratio);
    Object.assign(canvas.style, { position: "fixed", left: `${box.left}px`, top: `${box.top}px`, width: `${box.width}px`, height: `${box.height}px` });
    document.body.appendChild(canvas);
    const ctx = canvas.getContext("2d")!;
    const samples = await clock.frames(240, (i) => {
      ctx.fillStyle = i % 2 ? "#16181d" : "#1b1e24";
      ctx.fillRect(0, 0, canvas.width, canvas.height);
    });
    canvas.remove();
    return samples;
  },

  /** The same with 4 buses and every track sending to each of them (the strips' Sends
      sections shown); the session goes back to its tracks afterwards. */
  metersWithSends: async () => {
    const app = context!;
    const plain = app.store.tracks.value;
    const buses = Array.from({ length: 4 }, (_, b) => ({
      id: 2000 + b, name: `Bus ${b + 1}`, type: "bus", isBus: true, faderGain: 0, gainDb: 0, pan: 0, channelCount: 2, channelPans: [-1, 1],
      outputRouting: { type: "master" },
    }));
    app.store.tracks.value = [...plain.slice(0, -1), ...buses, plain[plain.length - 1]] as typeof plain;
    app.store.sends.value = plain.slice(0, TRACKS).flatMap((track, t) =>
      buses.map((bus, b) => ({
        id: `send-${t}-${b}`, sourceTrackId: (track as { id: number }).id, destinationTrackId: bus.id, slotIndex: b, levelDb: -6 - b,
        pan: 0, channelPans: [-1, 1], bypassed: false, preFader: b % 2 === 1, followMainPan: true,
      })),
    );
    try {
      return await runs.meters();
    } finally {
      app.store.sends.value = [];
      app.store.tracks.value = plain;
      await settle(10);
    }
  },

  /** The arrange view of 64 tracks with the mixer's strips below it while the session plays:
      the playhead moves every frame and the pushes of playback arrive through the page's push
      function at the native side's pace (meters every 32 ms, the transport every 192 ms);
      nothing else happens. The frame interval. */
  arrangePlaying: async () => {
    await timelineSession();
    const app = context!;
    if (!document.querySelector(".mixer")) app.commands.run("view.mixer");
    const startedAt = performance.now();
    const playingAt = (millis: number) => ({
      ...transportAt120,
      isPlaying: true,
      position: { ticks: millis * 1.92, millis },
      deviceInfo: { name: "Page benchmark", sampleRate: 48000, bufferSize: 256 },
    });
    app.store.transport.value = playingAt(0);
    await settle(30);
    let step = 0;
    const push = (envelope: unknown) => window.__quillmoor_push__?.(envelope);
    const meters = setInterval(() => push({ event: "meterFrame", data: syntheticMeterFrame(TRACKS, step++) }), 32);
    const transport = setInterval(() => push({ event: "transportState", data: playingAt(performance.now() - startedAt) }), 192);
    try {
      return await clock.frames(600, () => {});
    } finally {
      clearInterval(meters);
      clearInterval(transport);
      app.store.transport.value = transportAt120;
      app.store.meterFrame.value = null;
      await settle(10);
    }
  },

  /** 1,000 sequential calls of "transport.getState" to the program itself (not the synthetic
      native side), each awaited before the next: the page's time for each. Timed once the
      page has settled and 100 calls have run untimed: run first, the page's own first
      half-second after its bundle loads (its first layouts, the script engine compiling
      the calling code) would otherwise land in the first calls, and that time is the
      start-up's, which BridgeCallsInTheTenSecondsAfterStartUp measures. */
  bridgeRoundTrips: async () => {
    const native = juceNativeFunction("quillmoorBridge");
    if (!native) return { error: "no native side" };
    const call = async (i: number) => JSON.parse(String(await native(JSON.stringify({ method: "transport.getState", id: `round-trip-${i}`, params: {} }))));
    await settle(30);
    for (let i = 0; i < 100; ++i) await call(-1 - i);
    const scriptMs: number[] = [];
    for (let i = 0; i < 1000; ++i) {
      const t0 = performance.now();
      const reply = await call(i);
      scriptMs.push(performance.now() - t0);
      if (!reply?.result) return { error: `call ${i} answered ${JSON.stringify(reply)}` };
    }
    return { scriptMs };
  },

  /** Meter frames for every strip at 30 a second; the script time of each, from the push to
      the meters drawn. */
  meters: async () => {
    await timelineSession();
    const app = context!;
    if (!document.querySelector(".mixer")) app.commands.run("view.mixer");
    await settle(60);
    const scriptMs: number[] = [];
    const start = performance.now();
    for (let i = 0; i < 300; ++i) {
      const due = start + (i * 1000) / 30;
      await new Promise((resolve) => setTimeout(resolve, Math.max(0, due - performance.now())));
      const envelope = { event: "meterFrame", data: syntheticMeterFrame(TRACKS, i) };
      const t0 = performance.now();
      await app.pushes.deliver(envelope);
      scriptMs.push(performance.now() - t0);
    }
    return { scriptMs };
  },

  /** One upsert applied to a list of 10,000 regions, as a function alone. The page's clock
      counts whole milliseconds, so each sample is the mean of a batch of 20. */
  regionListDelta: async () => {
    const list = syntheticRegionList(DELTA_LIST_REGIONS / REGIONS_PER_TRACK, REGIONS_PER_TRACK, clips);
    const batch = 20;
    const scriptMs: number[] = [];
    for (let b = 0; b < 60; ++b) {
      const payloads = Array.from({ length: batch }, (_, i) => oneUpsert(list, b * batch + i));
      const t0 = performance.now();
      for (const payload of payloads)
        if (applyRegionListPayload(list, payload).kind !== "applied") return { error: `delta ${b} was not applied` };
      if (b >= 10) scriptMs.push((performance.now() - t0) / batch);
    }
    return { scriptMs };
  },

  /** The same delta as a push to the open arrange view: from its arrival until the page's
      lists follow it. */
  undoRecordStep: async () => ({ scriptMs: (await undoMoves()).recordMs }),
  undoOfAMove: async () => ({ scriptMs: (await undoMoves()).undoMs }),
  undoTrackDeletion: async () => ({ scriptMs: await undoOfATrackDeletion(20) }),
  pasteOf200Regions: async () => ({ scriptMs: await pasteOf200Regions(20) }),
  regionListDeltaPush: () => timeListPushes("push", oneUpsert),

  /** A region deleted from the open arrange view's list of 10,000 regions: the delta names
      the order of all the others, as every delta that changes the count does. */
  regionListRemovalPush: () => timeListPushes("removal", oneRemoval),
};

/** Delivers 60 deltas made by `deltaOf` to the open arrange view's list of 10,000 regions,
    one a frame, and times each delivery. */
/** One run of moves recorded and undone gives both of their figures. */
let moves: ReturnType<typeof undoOfAMove> | null = null;
const undoMoves = () => (moves ??= undoOfAMove(100));

async function timeListPushes(what: string, deltaOf: (list: RegionList, i: number) => unknown) {
  await timelineSession();
  const app = context!;
  let list = syntheticRegionList(DELTA_LIST_REGIONS / REGIONS_PER_TRACK, REGIONS_PER_TRACK, clips, app.store.regions.value.seq + 1);
  app.store.regions.value = list;
  await settle(30);
  const scriptMs: number[] = [];
  for (let i = 0; i < 60; ++i) {
    const envelope = { event: "regionListV2", data: deltaOf(list, i) };
    const t0 = performance.now();
    await app.pushes.deliver(envelope);
    scriptMs.push(performance.now() - t0);
    if (app.store.regions.value.seq !== list.seq + 1) return { error: `${what} ${i} was not applied` };
    list = app.store.regions.value;
    await nextFrame();
  }
  return { scriptMs };
}

/** A delta on top of `list` that removes one region (a different one each time). */
function oneRemoval(list: RegionList, i: number): unknown {
  const doomed = list.regions[(i * 37) % list.regions.length].id;
  return { seq: list.seq + 1, base: list.seq, upserts: [], removed: [doomed], order: list.regions.flatMap((r) => (r.id === doomed ? [] : [r.id])) };
}

/** A delta on top of `list` that moves one region (a different one each time) by a beat. */
function oneUpsert(list: RegionList, i: number): unknown {
  const moved = syntheticRegion(i % 10, (i * 37) % REGIONS_PER_TRACK, clips);
  const start = moved.start as { ticks: number; millis: number };
  const end = moved.end as { ticks: number; millis: number };
  return {
    seq: list.seq + 1,
    base: list.seq,
    upserts: [{ ...moved, start: { ticks: start.ticks + 960, millis: start.millis + 500 }, end: { ticks: end.ticks + 960, millis: end.millis + 500 } }],
    removed: [],
  };
}

/** Which session the mounted screens show. */
let mounted: "timeline" | "midi" | "lane" | null = null;

/** How long the Touch write pass runs. */
let touchWriteSeconds = 60;

/** The screens mounted afresh (a new context, store and editor state) on a session. */
function mountScreens(session: "timeline" | "midi" | "lane", sessionTracks: typeof tracks, regions: RegionList): void {
  const root = document.getElementById("app")!;
  if (context) render(null, root);
  // The screens keep the session they show for a reload; fresh screens must not take it back.
  localStorage.clear();
  context = createAppContext(syntheticNative);
  context.store.transport.value = transportAt120;
  context.store.tracks.value = sessionTracks;
  context.store.regions.value = regions;
  context.screen.value = "daw";
  render(<App context={context} />, root);
  mounted = session;
}

/** Waits until the session screen, a bundle of its own, has loaded and drawn its timeline. */
async function sessionScreenShown(): Promise<void> {
  for (let i = 0; i < 600 && !document.querySelector("canvas.timeline"); ++i) await nextFrame();
  timeline();
}

/** The 64 tracks of 1,000 regions the timeline's runs scroll and zoom, mounted unless shown. */
async function timelineSession(): Promise<void> {
  if (mounted !== "timeline") {
    mountScreens("timeline", tracks, syntheticRegionList(TRACKS, REGIONS_PER_TRACK, clips));
    await settle(30);
  }
  await sessionScreenShown();
}

declare global {
  interface Window {
    __pageBench?: unknown;
  }
}

window.__pageBench = {
  /** Mounts the screens on the synthetic session; `peaks` are the clips' peaks files. */
  prepare(peaks: SyntheticClip[]): boolean {
    clips = peaks;
    mountScreens("timeline", tracks, syntheticRegionList(TRACKS, REGIONS_PER_TRACK, clips));
    return true;
  },
  /** Starts a run; its result appears under `result(name)`. */
  start(name: string): boolean {
    const run = runs[name];
    if (!run) return false;
    results.delete(name);
    run().then(
      (result) => results.set(name, result),
      (error: unknown) => results.set(name, { error: String(error) }),
    );
    return true;
  },
  result: (name: string) => results.get(name) ?? null,
  /** The length of the Touch write pass, in seconds. */
  setTouchWriteSeconds: (seconds: number) => {
    touchWriteSeconds = seconds;
    return true;
  },
  /** The 1 MB file of the parse benchmark, in base 64, for timing other readers on it. */
  smfFile: () => {
    const bytes = syntheticSmf(1_000_000);
    let text = "";
    for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode(...bytes.subarray(i, i + 8192));
    return btoa(text);
  },
  /** The timeline canvas's size in CSS pixels and the device pixel ratio. */
  geometry: () => {
    const box = timeline().getBoundingClientRect();
    return { width: box.width, height: box.height, ratio: window.devicePixelRatio || 1 };
  },
};

// The program shows its window once the page reports ready, after the first frame.
requestAnimationFrame(() =>
  requestAnimationFrame(() => {
    const native = juceNativeFunction("quillmoorBridge");
    void native?.(JSON.stringify({ method: "app.frontendReady", id: "page-benchmarks-ready", params: {} }));
  }),
);
