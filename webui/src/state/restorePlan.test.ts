import { beforeEach, describe, expect, it } from "vitest";
import { FakeSession } from "./fakeSession";
import { RESTORE_PHASES, restoreTo } from "./restorePlan";
import { captureScope, MARKERS, MIX, sameState, scopeOf, SENDS, TRACKS, TRANSPORT, transportRecordOf, type Json, type ScopeSource } from "./sessionScope";

const BAR = 3840;

/** The fake's lists as the history reads them back. */
function sourceOf(fake: FakeSession): ScopeSource {
  return {
    tracks: async () => (await fake.call("tracks.getAll")) as Json[],
    regionsOf: async (trackIds) => (await fake.call("regions.getSome", { trackIds })) as Json[],
    sends: async () => (await fake.call("sends.getAll")) as Json[],
    markers: async () => (await fake.call("markers.getAll")) as Json[],
    transport: async () => transportRecordOf(await fake.call("transport.getState"), fake.remembered),
    panDepth: () => fake.panDepth,
  };
}

/** Everything the fake holds, for checking that a restore touched nothing else. */
async function wholeSession(fake: FakeSession) {
  const { call } = fake;
  const sorted = async (method: string) => ((await call(method)) as Json[]).sort((a, b) => String(a.id).localeCompare(String(b.id)));
  return JSON.stringify([await call("tracks.getAll"), await sorted("regions.getAll"), await sorted("sends.getAll"), await sorted("markers.getAll"),
    await call("transport.getState"), fake.remembered, fake.panDepth]);
}

/** Three tracks (two stereo), a bus fed by two sends, regions with fades and a crossfade,
    a volume lane on the first track, two markers and a MIDI region of three takes. */
async function fixture(): Promise<FakeSession> {
  const fake = new FakeSession();
  const c = fake.call;
  await c("tracks.create", { id: "1", type: "audio", name: "Drums", channelCount: 2 });
  await c("tracks.create", { id: "2", type: "audio", name: "Bass", channelCount: 2 });
  await c("tracks.create", { id: "3", type: "audio", name: "Keys", channelCount: 1 });
  await c("buses.create", { busId: "4", name: "Reverb" });
  await c("regions.create", { regionId: "r1", trackId: "1", clipId: "c1", startTicks: 0, endTicks: 2 * BAR, fadeInMs: 10 });
  await c("regions.create", { regionId: "r2", trackId: "1", clipId: "c1", startTicks: 2 * BAR, endTicks: 4 * BAR, fadeOutMs: 250 });
  await c("regions.setCrossfade", { regionId: "r2", crossfadeMs: 100 });
  await c("regions.create", { regionId: "r3", trackId: "2", clipId: "c2", startTicks: BAR, endTicks: 5 * BAR });
  await c("regions.create", { regionId: "r4", trackId: "3", clipId: "c3", startTicks: 0, endTicks: 3 * BAR });
  await c("tracks.create", { id: "6", type: "midi", name: "Synth" });
  const take = (pitch: number) => ({ midiNotes: [{ pitch, startTicks: 960, durationTicks: 480 }], midiControllers: [] });
  await c("regions.createMidi", { regionId: "m1", trackId: "6", startTicks: 0, endTicks: BAR, midiTakes: [take(60), take(62), take(64)], activeMidiTake: 2 });
  await c("sends.create", { sendId: "s1", sourceTrackId: "1", destinationTrackId: "4", levelDb: -6 });
  await c("sends.create", { sendId: "s2", sourceTrackId: "2", destinationTrackId: "4", levelDb: -12, slotIndex: 1 });
  await c("automation.setLane", { lane: volumeLane("lane-1", "1", [[0, 0], [BAR, -12]]) });
  await c("markers.add", { markerId: "m1", name: "Verse", positionTicks: 0 });
  await c("markers.add", { markerId: "m2", name: "Chorus", positionTicks: 8 * BAR });
  await c("transport.setLoop", { startTicks: BAR, endTicks: 3 * BAR });
  fake.log = [];
  return fake;
}

function volumeLane(id: string, trackId: string, points: [number, number][], bypassed = false): Json {
  return {
    id, trackId, bypassed, visible: true, laneHeight: 60,
    target: { type: "TRACK", parameterId: "volume", valueKind: "continuous", minValue: -100, maxValue: 6, defaultValue: 0 },
    points: points.map(([ticks, value]) => ({ position: { ticks }, value })),
  };
}

type Call = FakeSession["call"];

/** Every kind of edit the page makes, each with the scope it names. */
const EDITS: { name: string; parts: string[]; edit: (call: Call) => Promise<unknown> }[] = [
  // Regions: the overlap rules cut, trim, split and delete neighbours.
  { name: "a region moved over another, which is cut", parts: ["1"], edit: (c) => c("regions.moveBatch", { moves: [{ regionId: "r1", startTicks: BAR, endTicks: 3 * BAR }] }) },
  { name: "a region moved into the middle of another, which splits", parts: ["2", "3"], edit: (c) => c("regions.transfer", { regionId: "r4", newTrackId: "2", startTicks: 2 * BAR, endTicks: 3 * BAR }) },
  { name: "trim start", parts: ["2"], edit: (c) => c("regions.move", { regionId: "r3", startTicks: 2 * BAR, endTicks: 5 * BAR }) },
  { name: "trim end", parts: ["2"], edit: (c) => c("regions.move", { regionId: "r3", startTicks: BAR, endTicks: 3 * BAR }) },
  { name: "split", parts: ["2"], edit: (c) => c("regions.split", { regionId: "r3", splitTicks: 3 * BAR }) },
  { name: "delete with a crossfade", parts: ["1"], edit: (c) => c("regions.delete", { regionId: "r1" }) },
  { name: "paste over two regions", parts: ["1"], edit: (c) => c("regions.create", { regionId: "p1", trackId: "1", clipId: "c9", startTicks: BAR, endTicks: 3 * BAR }) },
  { name: "duplicate after the selection", parts: ["3"], edit: (c) => c("regions.create", { regionId: "d1", trackId: "3", clipId: "c3", startTicks: 3 * BAR, endTicks: 6 * BAR }) },
  { name: "move to another track", parts: ["2", "3"], edit: (c) => c("regions.transfer", { regionId: "r3", newTrackId: "3", startTicks: 4 * BAR, endTicks: 8 * BAR }) },
  { name: "fade", parts: ["2"], edit: (c) => c("regions.setFade", { regionId: "r3", fadeInMs: 500, fadeOutMs: 800 }) },
  { name: "crossfade", parts: ["1"], edit: (c) => c("regions.setCrossfade", { regionId: "r2", crossfadeMs: 400 }) },
  { name: "crossfade removed", parts: ["1"], edit: (c) => c("regions.setCrossfade", { regionId: "r2", crossfadeMs: 0 }) },
  { name: "gain", parts: ["3"], edit: (c) => c("regions.setGain", { regionId: "r4", gainDb: -4.5 }) },
  { name: "mute", parts: ["3"], edit: (c) => c("regions.setMute", { regionId: "r4", muted: true }) },
  { name: "loop", parts: ["3"], edit: (c) => c("regions.setLoop", { regionId: "r4", loopEnabled: true }) },
  { name: "another take of a region recorded over a loop", parts: ["6"], edit: (c) => c("regions.selectMidiTake", { regionId: "m1", takeIndex: 0 }) },
  // Tracks.
  { name: "track add", parts: [TRACKS], edit: (c) => c("tracks.create", { id: "5", type: "audio", name: "Vox", index: 1 }) },
  {
    name: "track delete with regions, sends and a lane", parts: ["1", TRACKS, SENDS],
    edit: async (c) => (await c("automation.deleteLane", { laneId: "lane-1" }), c("tracks.delete", { trackId: "1" })),
  },
  { name: "reorder", parts: [TRACKS], edit: (c) => c("tracks.reorderBatch", { trackIds: ["3", "1", "2", "4"] }) },
  { name: "rename", parts: ["2"], edit: (c) => c("tracks.setName", { trackId: "2", name: "Sub" }) },
  { name: "colour", parts: ["2"], edit: (c) => c("tracks.setColor", { trackId: "2", color: "22AA66" }) },
  { name: "gain", parts: ["2"], edit: (c) => c("tracks.setGain", { trackId: "2", gainDb: -9 }) },
  {
    name: "header pan of a stereo track", parts: ["1"],
    edit: async (c) => (await c("tracks.setPan", { trackId: "1", channelIndex: 0, pan: 0 }), c("tracks.setPan", { trackId: "1", channelIndex: 1, pan: 1 })),
  },
  { name: "mute", parts: ["3"], edit: (c) => c("tracks.setMute", { trackId: "3", muted: true }) },
  { name: "solo", parts: ["3"], edit: (c) => c("tracks.setSolo", { trackId: "3", soloed: true }) },
  { name: "output", parts: ["3"], edit: (c) => c("tracks.setOutputRouting", { trackId: "3", routing: { type: "bus", targetId: "4" } }) },
  { name: "bus delete with the sends into it", parts: ["4", TRACKS, SENDS], edit: (c) => c("buses.delete", { trackId: "4" }) },
  // Sends.
  { name: "send add", parts: [SENDS], edit: (c) => c("sends.create", { sendId: "s3", sourceTrackId: "3", destinationTrackId: "4" }) },
  { name: "send delete", parts: [SENDS], edit: (c) => c("sends.delete", { sendId: "s1" }) },
  { name: "send level", parts: [SENDS], edit: (c) => c("sends.setLevel", { sendId: "s1", levelDb: -3 }) },
  { name: "send pan", parts: [SENDS], edit: (c) => c("sends.setChannelPans", { sendId: "s1", channelPans: [-0.5, 0.5] }) },
  { name: "send pre-fader", parts: [SENDS], edit: (c) => c("sends.setPreFader", { sendId: "s2", preFader: true }) },
  { name: "send bypass", parts: [SENDS], edit: (c) => c("sends.setBypass", { sendId: "s2", bypassed: true }) },
  { name: "send moved to another track", parts: [SENDS], edit: (c) => c("sends.transfer", { sendId: "s2", newSourceTrackId: "3", newSlotIndex: 0 }) },
  // Lanes.
  { name: "lane add", parts: ["2"], edit: (c) => c("automation.setLane", { lane: volumeLane("lane-2", "2", [[0, -6]]) }) },
  { name: "point add", parts: ["1"], edit: (c) => c("automation.setLane", { lane: volumeLane("lane-1", "1", [[0, 0], [BAR / 2, -3], [BAR, -12]]) }) },
  { name: "lane delete", parts: ["1"], edit: (c) => c("automation.deleteLane", { laneId: "lane-1" }) },
  { name: "lane bypass", parts: ["1"], edit: (c) => c("automation.setLane", { lane: volumeLane("lane-1", "1", [[0, 0], [BAR, -12]], true) }) },
  { name: "automation mode", parts: ["1"], edit: (c) => c("tracks.setAutomationMode", { trackId: "1", automationMode: "latch" }) },
  // Markers, transport, pan law.
  { name: "marker add", parts: [MARKERS], edit: (c) => c("markers.add", { markerId: "m3", name: "Bridge", positionTicks: 12 * BAR }) },
  { name: "marker move and rename", parts: [MARKERS], edit: (c) => c("markers.update", { markerId: "m2", name: "Hook", positionTicks: 9 * BAR }) },
  { name: "marker delete", parts: [MARKERS], edit: (c) => c("markers.delete", { markerId: "m1" }) },
  { name: "tempo and signature", parts: [TRANSPORT], edit: async (c) => (await c("transport.setTempo", { bpm: 100 }), c("transport.setTimeSignature", { numerator: 3, denominator: 4 })) },
  { name: "loop range", parts: [TRANSPORT], edit: (c) => c("transport.setLoop", { startTicks: 4 * BAR, endTicks: 6 * BAR }) },
  { name: "loop range cleared", parts: [TRANSPORT], edit: (c) => c("transport.clearLoop") },
  { name: "pan law", parts: [MIX], edit: (c) => c("mix.setPanDepth", { depthDb: -6 }) },
];

describe("restoreTo", () => {
  let fake: FakeSession;
  beforeEach(async () => void (fake = await fixture()));

  it.each(EDITS)("takes back and redoes: $name", async ({ parts, edit }) => {
    const scope = scopeOf(parts);
    const read = (s: typeof scope) => captureScope(s, sourceOf(fake));
    const whole = await wholeSession(fake);
    const before = await read(scope);
    await edit(fake.call);
    const after = await read(scope);
    expect(sameState(before, after), "the edit changes its scope").toBe(false);

    const undone = await restoreTo(before, scope, read, fake.call);
    expect(undone.reason, JSON.stringify({ before, now: undone.state, log: fake.log.filter((l) => !/get/.test(l.method)) })).toBe("");
    expect(undone.ok).toBe(true);
    expect(await wholeSession(fake), "nothing outside the scope moved").toBe(whole);

    const redone = await restoreTo(after, scope, read, fake.call);
    expect(redone.ok).toBe(true);
    expect(sameState(await read(scope), after)).toBe(true);
  });

  // Playback and renders read the session between any two commands of a restore.
  it.each([
    { name: "a region moved to another track over the end of a crossfaded one", parts: ["1", "3"],
      edit: (c: Call) => c("regions.transfer", { regionId: "r4", newTrackId: "1", startTicks: 3 * BAR, endTicks: 6 * BAR }) },
    { name: "the end of a crossfaded region lengthened", parts: ["1"], edit: (c: Call) => c("regions.move", { regionId: "r2", startTicks: 2 * BAR, endTicks: 5 * BAR }) },
  ])("keeps a crossfade both states share after every command, undone and redone: $name", async ({ parts, edit }) => {
    const scope = scopeOf(parts);
    const read = (s: typeof scope) => captureScope(s, sourceOf(fake));
    const crossfades = () => new Map(fake.regions.filter((r) => r.crossfadeIn).map((r) => [String(r.id), JSON.stringify(r.crossfadeIn)]));
    const before = await read(scope);
    const kept = crossfades();
    await edit(fake.call);
    const after = await read(scope);
    for (const [id, crossfade] of [...kept]) if (crossfades().get(id) !== crossfade) kept.delete(id);
    expect([...kept.keys()], "the edit keeps the crossfade into r2").toEqual(["r2"]);

    const lost: string[] = [];
    const watching: Call = async (method, params) => {
      const reply = await fake.call(method, params);
      const now = crossfades();
      for (const [id, crossfade] of kept) if (now.get(id) !== crossfade) lost.push(`${id} after ${method} ${JSON.stringify(params)}`);
      return reply;
    };
    expect((await restoreTo(before, scope, read, watching)).ok).toBe(true);
    expect((await restoreTo(after, scope, read, watching)).ok).toBe(true);
    expect(lost).toEqual([]);
  });

  it("sends only the difference, and nothing when the scope is already there", async () => {
    const scope = scopeOf(["1"]);
    const read = (s: typeof scope) => captureScope(s, sourceOf(fake));
    const before = await read(scope);
    await fake.call("regions.moveBatch", { moves: [{ regionId: "r2", startTicks: 6 * BAR, endTicks: 8 * BAR }] });
    fake.log = [];
    await restoreTo(before, scope, read, fake.call);
    const edits = fake.log.filter(({ method }) => !/get/.test(method));
    // The move back, then the crossfade the move had dropped.
    expect(edits.map(({ method }) => method)).toEqual(["regions.moveBatch", "regions.setCrossfade"]);
    expect(edits[0].params).toEqual({ moves: [{ regionId: "r2", startTicks: 2 * BAR, endTicks: 4 * BAR }] });

    fake.log = [];
    expect((await restoreTo(before, scope, read, fake.call)).ok).toBe(true);
    expect(fake.log.filter(({ method }) => !/get/.test(method))).toEqual([]);
  });

  it("recreates a deleted track before its regions and lanes, and deletes an added one's lanes first", async () => {
    const scope = scopeOf(["1", TRACKS, SENDS]);
    const read = (s: typeof scope) => captureScope(s, sourceOf(fake));
    const before = await read(scope);
    await fake.call("automation.deleteLane", { laneId: "lane-1" });
    await fake.call("tracks.delete", { trackId: "1" });
    await fake.call("tracks.create", { id: "9", type: "audio", name: "Extra" });
    await fake.call("automation.setLane", { lane: volumeLane("lane-9", "9", [[0, 0]]) });
    fake.log = [];
    await restoreTo(before, scope, read, fake.call);
    const order = fake.log.map(({ method, params }) => `${method}${params.trackId ?? params.laneId ?? params.id ?? ""}`).filter((m) => !/get/.test(m));
    expect(order.indexOf("tracks.create1")).toBeLessThan(order.indexOf("automation.deleteLanelane-9"));
    expect(order.indexOf("automation.deleteLanelane-9")).toBeLessThan(order.indexOf("tracks.delete9"));
    expect(order.indexOf("tracks.delete9")).toBeLessThan(order.indexOf("automation.setLane"));
  });

  it("makes a located region the placeholder of its missing file again, and locates it again", async () => {
    fake.missingClips.add("gone");
    await fake.call("regions.create", { regionId: "r9", trackId: "3", clipId: "gone", startTicks: 4 * BAR, endTicks: 5 * BAR, clipGain: -2 });
    const scope = scopeOf(["3"]);
    const read = (s: typeof scope) => captureScope(s, sourceOf(fake));
    const before = await read(scope);
    await fake.call("regions.setClipId", { regionId: "r9", clipId: "found" });
    const after = await read(scope);

    const undone = await restoreTo(before, scope, read, fake.call);
    expect(undone.reason).toBe("");
    expect(fake.region("r9")).toMatchObject({ clipId: "gone", audioMissing: true, clipGain: -2, start: { ticks: 4 * BAR } });
    expect((await restoreTo(after, scope, read, fake.call)).ok).toBe(true);
    expect(fake.region("r9")).toMatchObject({ clipId: "found" });
    expect(fake.region("r9")?.audioMissing).toBeUndefined();
  });

  it("names the first refused command and keeps going", async () => {
    const scope = scopeOf(["3"]);
    const read = (s: typeof scope) => captureScope(s, sourceOf(fake));
    const before = await read(scope);
    await fake.call("regions.setGain", { regionId: "r4", gainDb: -3 });
    await fake.call("tracks.setName", { trackId: "3", name: "Organ" });
    const refusing = async (method: string, params: Json) => {
      if (method === "regions.setGain") throw new Error("Region not found");
      return fake.call(method, params);
    };
    const outcome = await restoreTo(before, scope, read, refusing);
    expect(outcome.ok).toBe(false);
    expect(outcome.refused?.method).toBe("regions.setGain");
    expect(outcome.reason).toBe("Region not found");
    expect(fake.track("3")?.name, "the rest was restored").toBe("Keys");
  });

  it("runs its phases in the order tracks, sends, lanes, regions, markers, transport, pan law", () => {
    expect(RESTORE_PHASES.map((phase) => phase.name)).toEqual([
      "tracks", "sends", "lanes", "region places", "region settings", "region fades", "markers", "transport", "pan law",
    ]);
  });
});
