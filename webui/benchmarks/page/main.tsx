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
import { syntheticMeterFrame, syntheticRegion, syntheticRegionList, syntheticTracks, transportAt120, type SyntheticClip } from "./syntheticSession";

const TRACKS = 64;
const REGIONS_PER_TRACK = 1000;
const DELTA_LIST_REGIONS = 10_000;

type Result = FrameSamples | { scriptMs: number[] } | { error: string };

const clock = new FrameClock();
clock.install(window);

const tracks = syntheticTracks(TRACKS);
const results = new Map<string, Result>();
let context: AppContext | null = null;
let clips: SyntheticClip[] = [];

/** The native side as the screens see it, answering from the synthetic session. */
async function syntheticNative(requestText: string): Promise<unknown> {
  const request = JSON.parse(requestText) as { id: string; method: string };
  const answers: Record<string, unknown> = {
    "tracks.getAll": tracks,
    "markers.getAll": [],
    "clips.getAll": clips.map((c) => ({ id: c.id, url: "" })),
  };
  return JSON.stringify({ id: request.id, result: answers[request.method] ?? { success: true } });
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

const runs: Record<string, () => Promise<Result>> = {
  /** Scrolling along the time, 40 px a frame. */
  timelineScroll: async () => clock.frames(240, () => wheel(timeline(), { deltaX: 40 })),

  /** Scrolling through the tracks, down and up. */
  timelineVerticalScroll: async () => clock.frames(240, (i) => wheel(timeline(), { deltaY: Math.floor(i / 60) % 2 ? -24 : 24 })),

  /** Zooming out and in around the middle, 18 wheel steps each way; once the view rests,
      the timeline must show exactly what a frame that draws everything shows. */
  timelineZoom: async () => {
    const samples = await clock.frames(240, (i) => wheel(timeline(), { ctrlKey: true, deltaY: Math.floor(i / 18) % 2 ? -1 : 1 }));
    const differing = await settledPixelsUnlikeFullRedraw();
    return differing === 0 ? samples : { error: `the timeline settled after zooming differs from a full redraw in ${differing} pixels` };
  },

  /** The floor: a canvas of the timeline's size over it, filled every frame and nothing else. */
  emptyCanvas: async () => {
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

  /** Meter frames for every strip at 30 a second; the script time of each, from the push to
      the meters drawn. */
  meters: async () => {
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
  regionListDeltaPush: () => timeListPushes("push", oneUpsert),

  /** A region deleted from the open arrange view's list of 10,000 regions: the delta names
      the order of all the others, as every delta that changes the count does. */
  regionListRemovalPush: () => timeListPushes("removal", oneRemoval),
};

/** Delivers 60 deltas made by `deltaOf` to the open arrange view's list of 10,000 regions,
    one a frame, and times each delivery. */
async function timeListPushes(what: string, deltaOf: (list: RegionList, i: number) => unknown) {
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

declare global {
  interface Window {
    __pageBench?: unknown;
  }
}

window.__pageBench = {
  /** Mounts the screens on the synthetic session; `peaks` are the clips' peaks files. */
  prepare(peaks: SyntheticClip[]): boolean {
    clips = peaks;
    context = createAppContext(syntheticNative);
    context.store.transport.value = transportAt120;
    context.store.tracks.value = tracks;
    context.store.regions.value = syntheticRegionList(TRACKS, REGIONS_PER_TRACK, clips);
    context.screen.value = "daw";
    render(<App context={context} />, document.getElementById("app")!);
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
