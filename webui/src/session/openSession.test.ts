import { describe, expect, it } from "vitest";
import { BridgeError } from "../bridge/errors";
import { apiOverUntypedCall } from "../bridge/untypedCall";
import { fitsInline, hydrationFileName } from "./hydrate";
import { OpenDependencies, openSessionText, SessionAudio } from "./openSession";
import { regionCommandOf, restorePlan } from "./restore";

type Request = { method: string; params: Record<string, any> };
type Handler = (params: Record<string, any>) => unknown;

/** A native side that records every request, answers from `handlers` (else a plain
    success) and keeps the files the atomic writes make. */
function fakeNative(handlers: Record<string, Handler> = {}) {
  const requests: Request[] = [];
  const files = new Map<string, string>();
  let writing: { path: string; text: string } | null = null;
  const progressHandlers: ((data: unknown) => void)[] = [];
  const defaults: Record<string, Handler> = {
    "devices.prepareSessionAudio": (p) => ({ success: true, inputDeviceId: p.inputDeviceId || "in", outputDeviceId: p.outputDeviceId || "out", sampleRate: p.sampleRate || 48000 }),
    "session.hydrate": () => {
      progressHandlers.forEach((handler) => handler({ phase: "Restoring tracks", current: 1, total: 2, hydrationGeneration: 4 }));
      return { success: true, hydrationGeneration: 4 };
    },
    "session.hydrateFinalize": () => ({ success: true, pending: false, pluginsComplete: 0, pluginsTotal: 0 }),
    "regions.createBatch": (p) => ({ success: true, created: p.regions.length, refused: [] }),
    "fs.getAppSupportDir": () => ({ path: "/home/u/.local/share/Quillmoor Pro" }),
    "fs.beginAtomicWrite": (p) => ((writing = { path: p.path, text: "" }), { success: true, writeId: "w1", maxChunkBytes: 8192 }),
    "fs.appendAtomicWriteChunk": (p) => {
      writing!.text += new TextDecoder().decode(Uint8Array.from(atob(p.base64), (c) => c.charCodeAt(0)));
      return { success: true, nextOffset: new TextEncoder().encode(writing!.text).length };
    },
    "fs.commitAtomicWrite": () => (files.set(writing!.path, writing!.text), { success: true, path: writing!.path }),
  };
  const call = async (method: string, params: Record<string, unknown> = {}) => {
    requests.push({ method, params: params as Record<string, any> });
    const handler = handlers[method] ?? defaults[method];
    const answer = handler ? handler(params as Record<string, any>) : { success: true };
    if (answer instanceof BridgeError) throw answer;
    return answer;
  };
  const progress: string[] = [];
  const deps = (current: { audio: SessionAudio } | null = null): OpenDependencies => ({
    api: apiOverUntypedCall(call),
    onHydrationProgress: (handler) => {
      progressHandlers.push(handler);
      return () => progressHandlers.splice(progressHandlers.indexOf(handler), 1);
    },
    progress: (p) => progress.push(`${p.phase} ${p.current}/${p.total}`),
    pause: async () => {},
    current,
  });
  const methods = () => requests.map((r) => r.method);
  const paramsOf = (method: string) => requests.filter((r) => r.method === method).map((r) => r.params);
  return { requests, files, deps, methods, paramsOf, progress };
}

const FOLDER = "/home/u/Documents/Quillmoor Pro/Sessions/demo";
const PATH = `${FOLDER}/demo.qms`;
const at = (ticks: number) => ({ ticks, millis: ticks / 1.92 });

/** A small session: two tracks (one with automation trim), a bus, the master, a clip inside
    the session folder, two regions, a bypassed send and a marker. */
const demo = {
  schemaVersion: 1,
  tempo: 100,
  timeSignature: { numerator: 3, denominator: 4 },
  metronomeEnabled: false,
  countInEnabled: false,
  loopRange: { startTicks: 0, endTicks: 3840 },
  loopEnabled: false,
  playheadTicks: 960,
  tracks: [
    { id: "11", type: "audio", name: "Vox", gainDb: -6, automationTrim: true },
    { id: "12", type: "audio", name: "Gtr", realTimeProperties: { stretch: true } },
    { id: "13", type: "bus", name: "Bus" },
    { type: "master", id: "999", gainDb: -1, automationTrim: false },
  ],
  inserts: [],
  clips: [{ id: "clip-1", path: "audio/a.wav", durationSec: 2 }],
  regions: [
    { id: "r1", trackId: 11, start: at(0), end: at(1920), clipId: "clip-1", clipDuration: { millis: 2000 }, loopEnabled: false, clipGain: -3, fadeIn: { millis: 100 } },
    { id: "r2", trackId: 12, start: at(1920), end: at(3840), clipId: "clip-1", loopEnabled: false, clipGain: 0, crossfadeIn: { millis: 300 }, muted: true },
  ],
  sends: [{ id: "5", sourceTrackId: 11, destinationTrackId: 13, slotIndex: 0, levelDb: -10, pan: 0, channelPans: [0], bypassed: true, preFader: true, followMainPan: false }],
  markers: [{ id: "marker-1", name: "Verse", position: at(1920) }],
  panDepthDb: -4.5,
  sessionAudio: { inputDeviceId: "system", outputDeviceId: "system", sampleRate: 44100 },
};

describe("opening a session document", () => {
  it("goes through the workspace, the devices, the hydration, the page's restore and the finalize, in that order", async () => {
    let finalizeAsks = 0;
    const native = fakeNative({
      "session.hydrateFinalize": () => ({ success: true, pending: ++finalizeAsks < 3, hydrationGeneration: 4 }),
    });
    const opened = await openSessionText(native.deps(), JSON.stringify(demo), PATH);

    expect(native.methods()).toEqual([
      "app.enterDaw",
      "devices.prepareSessionAudio",
      "session.setProjectPath",
      "session.hydrate",
      "clips.import",
      "regions.createBatch",
      "sends.create",
      "sends.setBypass",
      "markers.add",
      "tracks.setAutomationTrim",
      "tracks.setRealTimeProperties",
      "mix.setPanDepth",
      "session.hydrateFinalize",
      "session.hydrateFinalize",
      "session.hydrateFinalize",
    ]);
    // The session's own devices and rate, and only the keys the native side reads.
    expect(native.paramsOf("devices.prepareSessionAudio")).toEqual([{ inputDeviceId: "system", outputDeviceId: "system", sampleRate: 44100 }]);
    const sent = native.paramsOf("session.hydrate")[0];
    expect(Object.keys(sent).sort()).toEqual(
      ["countInEnabled", "inserts", "loopEnabled", "loopRange", "metronomeEnabled", "playheadTicks", "tempo", "timeSignature", "tracks"].sort(),
    );
    expect(native.paramsOf("clips.import")).toEqual([{ filePath: `${FOLDER}/audio/a.wav`, clipId: "clip-1" }]);
    expect(native.paramsOf("sends.create")[0]).toEqual({
      sendId: "5", sourceTrackId: "11", destinationTrackId: "13", slotIndex: 0, levelDb: -10, preFader: true, pan: 0, followMainPan: false, channelPans: [0],
    });
    expect(native.paramsOf("sends.setBypass")).toEqual([{ sendId: "5", bypassed: true }]);
    expect(native.paramsOf("markers.add")).toEqual([{ markerId: "marker-1", name: "Verse", positionTicks: 1920 }]);
    expect(native.paramsOf("tracks.setAutomationTrim")).toEqual([{ trackId: "11", automationTrim: true }]);
    expect(native.paramsOf("mix.setPanDepth")).toEqual([{ depthDb: -4.5 }]);
    expect(native.paramsOf("session.hydrateFinalize")).toEqual(Array(3).fill({ generation: 4 }));

    expect(opened.failures).toEqual([]);
    expect(opened.audioProblem).toBeNull();
    expect(opened.audio).toEqual({ inputDeviceId: "system", outputDeviceId: "system", sampleRate: 44100 });
    expect(native.progress).toContain("Restoring tracks 1/2");
    expect(native.progress).toContain("Restoring regions, sends and markers 9/9");
  });

  it("sends a document over the inline budget as a request file in the Hydration folder", async () => {
    const big = { ...demo, tracks: Array.from({ length: 300 }, (_, i) => ({ id: String(i + 1), type: "audio", name: `Track number ${i + 1}`, gainDb: -1.5, pan: 0.25 })) };
    expect(fitsInline(big)).toBe(false);
    const native = fakeNative();
    await openSessionText(native.deps(), JSON.stringify(big), PATH);

    const [request] = native.paramsOf("session.hydrate");
    expect(Object.keys(request)).toEqual(["resourceFile"]);
    const file: string = request.resourceFile;
    expect(file.startsWith("/home/u/.local/share/Quillmoor Pro/Hydration/")).toBe(true);
    expect(file.slice(file.lastIndexOf("/") + 1)).toMatch(/^hydrate-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.json$/);
    expect(JSON.parse(native.files.get(file)!).tracks).toEqual(big.tracks);
    expect(native.methods().indexOf("fs.commitAtomicWrite")).toBeLessThan(native.methods().indexOf("session.hydrate"));
  });

  it("makes request file names of exactly 49 characters", () => {
    expect(hydrationFileName()).toHaveLength(49);
    expect(hydrationFileName()).not.toBe(hydrationFileName());
  });

  // Documents the page cannot read never reach the native side.
  it.each([
    ["an array", "[]"],
    ["text that is not JSON", "{\"tracks\": ["],
    ["a newer document", JSON.stringify({ ...demo, schemaVersion: 999 })],
    ["401 tracks", JSON.stringify({ ...demo, tracks: Array.from({ length: 401 }, (_, i) => ({ id: String(i + 1) })) })],
  ])("refuses %s before asking the native side anything", async (_, text) => {
    const native = fakeNative();
    await expect(openSessionText(native.deps(), text, PATH)).rejects.toMatchObject({ code: "VALIDATION" });
    expect(native.requests).toEqual([]);
  });

  describe("a document the native side refuses", () => {
    const refusing = () =>
      fakeNative({ "session.hydrate": () => new BridgeError("VALIDATION", "Session document: tempo must be a number.", "session.hydrate") });

    it("goes back to the picker when no session was open, restoring nothing", async () => {
      const native = refusing();
      await expect(openSessionText(native.deps(null), JSON.stringify(demo), PATH)).rejects.toThrow("Session document: tempo must be a number.");
      expect(native.methods()).toEqual(["app.enterDaw", "devices.prepareSessionAudio", "session.setProjectPath", "session.hydrate", "app.enterPicker"]);
    });

    it("gives the open session its own devices back", async () => {
      const native = refusing();
      const open = { audio: { inputDeviceId: "system", outputDeviceId: "system", sampleRate: 48000 } };
      await expect(openSessionText(native.deps(open), JSON.stringify(demo), PATH)).rejects.toMatchObject({ code: "VALIDATION" });
      const asked = native.paramsOf("devices.prepareSessionAudio");
      expect(asked[asked.length - 1]).toEqual(open.audio);
      expect(native.methods()).not.toContain("app.enterPicker");
      expect(native.methods()).not.toContain("session.reset");
    });
  });

  it("names what could not be restored and still completes the load", async () => {
    const native = fakeNative({
      "session.hydrate": () => ({ success: false, hydrationGeneration: 2, failures: 1, failureDetails: "insert ins-1 (EQ): not restored; tracks[2].id 12 is used twice; row skipped." }),
      "clips.import": () => ({ success: false, error: "Clip file does not exist: /x" }),
      "markers.add": () => new BridgeError("VALIDATION", "Marker position is invalid"),
      "devices.prepareSessionAudio": () => ({ success: false, error: "No audio device could be opened." }),
    });
    const opened = await openSessionText(native.deps(), JSON.stringify(demo), PATH);
    expect(opened.audioProblem).toBe("No audio device could be opened.");
    expect(opened.failures).toEqual([
      "insert ins-1 (EQ): not restored; tracks[2].id 12 is used twice; row skipped.",
      `the audio file ${FOLDER}/audio/a.wav: Clip file does not exist: /x`,
      "marker Verse: Marker position is invalid",
    ]);
    expect(native.paramsOf("session.hydrateFinalize")).toEqual([{ generation: 2 }]);
  });

  it("restores the regions in batches within the inline budget and names each region a batch refused", async () => {
    const region = (n: number) => ({ id: `r${n}-${"i".repeat(400)}`, trackId: 11, start: at(1920 * n), end: at(1920 * n + 960), clipId: "clip-1", loopEnabled: false });
    // A MIDI region larger than the budget alone goes in a batch of its own.
    const notes = Array.from({ length: 400 }, (_, n) => ({ id: `n${n}`, pitch: 60, startTicks: n, durationTicks: 1, velocity: 100, channel: 0 }));
    const midi = { id: "midi", trackId: 12, start: at(0), end: at(3840), midiNotes: notes, midiControllers: [] };
    const regions = [...Array.from({ length: 30 }, (_, n) => region(n)), midi, ...Array.from({ length: 30 }, (_, n) => region(30 + n))];
    const native = fakeNative({
      "regions.createBatch": (p) => ({
        success: true,
        created: p.regions.length - 1,
        refused: [{ index: 0, regionId: p.regions[0].regionId, error: { code: "NOT_FOUND", message: "Track or clip not found" } }],
      }),
    });
    const opened = await openSessionText(native.deps(), JSON.stringify({ ...demo, regions }), PATH);

    const batches = native.paramsOf("regions.createBatch").map((p) => p.regions as { kind: string; regionId: string }[]);
    expect(batches.length).toBeGreaterThan(1);
    expect(batches.flat().map((r) => r.regionId)).toEqual(regions.map((r) => r.id));
    expect(batches.filter((b) => b.some((r) => r.kind === "midi"))).toEqual([[expect.objectContaining({ kind: "midi", regionId: "midi" })]]);
    for (const regions of batches.filter((b) => b[0].kind === "audio"))
      expect(JSON.stringify({ method: "regions.createBatch", id: "123456", params: { regions } }).length).toBeLessThanOrEqual(16384);
    expect(opened.failures).toEqual(batches.map((b) => `region ${b[0].regionId}: Track or clip not found`));
  });

  it("names every region of a batch the program did not answer", async () => {
    const native = fakeNative({ "regions.createBatch": () => new BridgeError("VALIDATION", "At most 5000 regions in one batch") });
    const opened = await openSessionText(native.deps(), JSON.stringify(demo), PATH);
    expect(opened.failures).toEqual(["2 regions: At most 5000 regions in one batch"]);
  });

  it("answers a plug-in's announcement once the dialog naming it has been painted", async () => {
    const painted: (() => void)[] = [];
    const shown: (string | undefined)[] = [];
    const native = fakeNative({
      "session.hydrate": () => {
        progressOf.forEach((handler) => {
          handler({ phase: "Restoring plug-ins", current: 0, total: 2, pluginName: "ZamComp", paintToken: 7, hydrationGeneration: 4 });
          handler({ phase: "Restoring plug-ins", current: 1, total: 2, pluginName: "ZamComp", namesPlugin: true, hydrationGeneration: 4 });
          handler({ phase: "Restoring plug-ins", current: 2, total: 2, hydrationGeneration: 4 });
        });
        return { success: true, hydrationGeneration: 4 };
      },
    });
    const progressOf: ((data: unknown) => void)[] = [];
    const deps = native.deps();
    const opened = openSessionText(
      {
        ...deps,
        onHydrationProgress: (handler) => (progressOf.push(handler), () => undefined),
        progress: (p) => shown.push(p.pluginName),
        afterPaint: (then) => painted.push(then),
      },
      JSON.stringify(demo),
      PATH,
    );
    await opened;

    const first = shown.indexOf("ZamComp");
    expect(shown.slice(first, first + 3)).toEqual(["ZamComp", "ZamComp", undefined]);
    expect(native.paramsOf("session.hydrateProgressPainted")).toEqual([]); // nothing before the paint
    expect(painted).toHaveLength(1);
    painted[0]();
    await Promise.resolve();
    expect(native.paramsOf("session.hydrateProgressPainted")).toEqual([{ token: 7, paintedText: "Loading ZamComp" }]);
  });

  it("closes a load it cannot finish rather than leaving it half made", async () => {
    const native = fakeNative({ "session.hydrateFinalize": () => new BridgeError("SHUTTING_DOWN", "The program is closing.") });
    await expect(openSessionText(native.deps(), JSON.stringify(demo), PATH)).rejects.toThrow(/could not be opened completely.*closing/);
    expect(native.methods().pop()).toBe("session.reset");
  });
});

describe("the commands that make saved regions again", () => {
  it.each([
    [
      "an audio region with its fades, gain, loop and crossfade",
      { id: "r", trackId: 7, color: "FF0000", muted: true, start: at(960), end: at(2880), clipStartOffset: at(480), clipId: "c", clipDuration: { millis: 4000 }, loopEnabled: true, loopLength: { ticks: 960, millis: 500 }, clipGain: -2, fadeIn: { millis: 10 }, fadeOut: { millis: 20 }, crossfadeIn: { millis: 30 } },
      "audio",
      { regionId: "r", trackId: "7", color: "FF0000", muted: true, startTicks: 960, endTicks: 2880, clipStartOffsetTicks: 480, clipId: "c", clipDurationMillis: 4000, loopEnabled: true, loopLengthTicks: 960, loopLengthMillis: 500, clipGain: -2, fadeInMs: 10, fadeOutMs: 20, crossfadeInMs: 30 },
    ],
    [
      "an audio region without the optional keys",
      { id: "r", trackId: 7, start: at(0), end: at(960), clipId: "c", loopEnabled: false, clipGain: 0 },
      "audio",
      { regionId: "r", trackId: "7", startTicks: 0, endTicks: 960, clipId: "c", loopEnabled: false, clipGain: 0 },
    ],
    [
      "a MIDI region with its notes",
      { id: "m", trackId: 8, start: at(0), end: at(3840), midiNotes: [{ id: "n1", pitch: 60, startTicks: 0, durationTicks: 480, velocity: 100, channel: 0 }], midiControllers: [], loopEnabled: false },
      "midi",
      { regionId: "m", trackId: "8", startTicks: 0, endTicks: 3840, loopEnabled: false, midiNotes: [{ id: "n1", pitch: 60, startTicks: 0, durationTicks: 480, velocity: 100, channel: 0 }], midiControllers: [], omitMidiContentInResult: true },
    ],
  ])("%s", (_, region, kind, params) => {
    expect(regionCommandOf(region)).toEqual({ kind, params });
  });
});

describe("the playback MIDI a session needs again", () => {
  it("is sent for MIDI regions whose real-time settings change what they play, in one command after the regions", () => {
    const note = { id: "n1", pitch: 60, startTicks: 0, durationTicks: 480, velocity: 100, channel: 0 };
    const document = {
      regions: [
        { id: "plain", trackId: 1, start: at(0), end: at(960), midiNotes: [note], midiControllers: [] },
        { id: "neutral", trackId: 1, start: at(960), end: at(1920), midiNotes: [note], midiControllers: [], realTimeProperties: { v: 1, transpose: 0, velocityOffset: 0 } },
        { id: "up", trackId: 1, start: at(1920), end: at(2880), midiNotes: [note], midiControllers: [], realTimeProperties: { v: 1, transpose: 12, velocityOffset: 0 } },
        { id: "audio", trackId: 2, start: at(0), end: at(960), clipId: "c", realTimeProperties: { v: 1, transpose: 12 } },
      ],
    };
    // Each step sent through an API that records the method and its parameters.
    const groups = restorePlan(document, "/sessions/s");
    const sent = (group: ReturnType<typeof restorePlan>[number]) => {
      const requests: Request[] = [];
      const api = apiOverUntypedCall(async (method: string, params: Record<string, any> = {}) => void requests.push({ method, params }));
      for (const step of group) void step.send(api);
      return requests;
    };
    const requests = groups.map(sent);
    expect(requests.flat().filter((r) => r.method === "regions.setPlaybackMidi")).toEqual([
      { method: "regions.setPlaybackMidi", params: { ops: [{ regionId: "up", midiNotes: [{ ...note, pitch: 72, muted: false }], midiControllers: [] }] } },
    ]);
    const groupOf = (method: string) => requests.findIndex((group) => group.some((r) => r.method === method));
    expect(groupOf("regions.setPlaybackMidi")).toBe(groupOf("regions.createBatch") + 1);
  });
});
