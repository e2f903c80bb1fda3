// The undo history on a large session, and a paste recorded in it: the real history and restore planner over the
// in-page model of the native lists (src/state/fakeSession.ts), so the times are the page's
// script, the model's answers standing in for the native read-backs.
import { FakeSession } from "../../src/state/fakeSession";
import { captureScope, SENDS, TRACKS, transportRecordOf, type Json, type ScopeSource } from "../../src/state/sessionScope";
import { createUndoHistory } from "../../src/state/undoHistory";
import { copyOf, pastePlan } from "../../src/clipboard/regionClipboard";
import type { Region } from "../../src/state/types";
import { TempoMap } from "../../src/time/timeline";

const BAR = 3840;

function sourceOf(fake: FakeSession): ScopeSource {
  return {
    tracks: async () => (await fake.call("tracks.getAll")) as Json[],
    // The regions straight from the model (these have no crossfades to hide fades behind):
    // its own list answer searches the whole session for each region.
    regionsOf: async (trackIds) => {
      const ids = new Set(trackIds.map(String));
      return JSON.parse(JSON.stringify(fake.regions.filter((r) => ids.has(String(r.trackId))))) as Json[];
    },
    sends: async () => (await fake.call("sends.getAll")) as Json[],
    markers: async () => (await fake.call("markers.getAll")) as Json[],
    transport: async () => transportRecordOf(await fake.call("transport.getState"), fake.remembered),
    panDepth: () => fake.panDepth,
  };
}

function historyOver(call: (method: string, params?: Json) => Promise<unknown>, source: ScopeSource) {
  return createUndoHistory({
    known: (scope) => captureScope(scope, source),
    read: (scope) => captureScope(scope, source),
    settle: async () => {},
    call: call as never,
    failed: (verb, label, reason) => {
      throw new Error(`${verb} of ${label} failed: ${reason}`);
    },
    now: () => performance.now(),
  });
}

/** `tracks` audio tracks of `regionsPerTrack` regions each, one bar apart. */
async function sessionOf(tracks: number, regionsPerTrack: number): Promise<FakeSession> {
  const fake = new FakeSession();
  for (let t = 1; t <= tracks; ++t) {
    await fake.call("tracks.create", { id: String(t), type: "audio", name: `Track ${t}`, channelCount: 2 });
    for (let r = 0; r < regionsPerTrack; ++r)
      fake.regions.push({
        id: `r${t}-${r}`, trackId: String(t), start: { ticks: r * BAR }, end: { ticks: r * BAR + BAR / 2 }, clipStartOffset: { ticks: 0, millis: 0 },
        clipId: `clip-${r % 8}`, clipGain: 0, muted: false, loopEnabled: false,
      });
  }
  fake.log = [];
  return fake;
}

/** The native lists of a session of `tracks` tracks of `regionsPerTrack` regions, kept by
    track, answering the reads and the region moves the history sends (the general model
    scans the whole session for each region it answers, which 64,000 regions make slow). */
function largeSession(tracks: number, regionsPerTrack: number) {
  const rows: Json[] = [];
  const byTrack = new Map<string, Json[]>();
  const byId = new Map<string, Json>();
  for (let t = 1; t <= tracks; ++t) {
    const trackId = String(t);
    rows.push({ id: trackId, type: "audio", name: `Track ${t}`, channelCount: 2, faderGain: 0, pan: 0, channelPans: [-1, 1], automationLanes: [] });
    const regions: Json[] = [];
    for (let r = 0; r < regionsPerTrack; ++r) {
      const region: Json = {
        id: `r${t}-${r}`, trackId, start: { ticks: r * BAR }, end: { ticks: r * BAR + BAR / 2 }, clipStartOffset: { ticks: 0, millis: 0 },
        clipId: `clip-${r % 8}`, clipGain: 0, muted: false, loopEnabled: false,
      };
      regions.push(region);
      byId.set(String(region.id), region);
    }
    byTrack.set(trackId, regions);
  }
  const copy = <T>(value: T): T => JSON.parse(JSON.stringify(value));
  const call = async (method: string, params: Json = {}): Promise<unknown> => {
    switch (method) {
      case "tracks.getAll":
        return copy(rows);
      case "regions.getSome":
        return copy((params.trackIds as string[]).flatMap((id) => byTrack.get(String(id)) ?? []));
      case "regions.moveBatch":
        for (const move of params.moves as Json[]) {
          const region = byId.get(String(move.regionId));
          if (!region) throw new Error("Region not found");
          region.start = { ticks: Number(move.startTicks) };
          region.end = { ticks: Number(move.endTicks) };
        }
        return { success: true };
      case "sends.getAll":
      case "markers.getAll":
        return [];
      default:
        throw new Error(`not modelled: ${method}`);
    }
  };
  const source: ScopeSource = {
    tracks: async () => (await call("tracks.getAll")) as Json[],
    regionsOf: async (trackIds) => (await call("regions.getSome", { trackIds })) as Json[],
    sends: async () => [],
    markers: async () => [],
    transport: async () => null,
    panDepth: () => -3,
  };
  return { call, source, byId };
}

/** Recording a one-region move on a session of 64 tracks of 1,000 regions (the scope taken
    before, one track read back after), then undoing it until the lists have settled. */
export async function undoOfAMove(samples: number): Promise<{ recordMs: number[]; undoMs: number[] }> {
  const session = largeSession(64, 1000);
  const history = historyOver(session.call, session.source);
  const recordMs: number[] = [];
  const undoMs: number[] = [];
  for (let i = 0; i < samples; ++i) {
    const trackId = String(1 + (i % 64));
    const regionId = `r${trackId}-${(i * 37) % 1000}`;
    const start = Number((session.byId.get(regionId)!.start as { ticks: number }).ticks);
    let at = performance.now();
    await history.perform("Move region", [trackId], () =>
      session.call("regions.moveBatch", { moves: [{ regionId, startTicks: start + 96, endTicks: start + 96 + BAR / 2 }] }),
    );
    recordMs.push(performance.now() - at);
    at = performance.now();
    if (!(await history.undo())) throw new Error("the move was not undone");
    undoMs.push(performance.now() - at);
  }
  return { recordMs, undoMs };
}

/** Undoing the deletion of a track of 500 regions, 4 sends and 4 lanes of 1,000 points. */
export async function undoOfATrackDeletion(samples: number): Promise<number[]> {
  const fake = await sessionOf(1, 500);
  for (let b = 0; b < 4; ++b) {
    await fake.call("buses.create", { busId: String(100 + b), name: `Bus ${b}` });
    await fake.call("sends.create", { sendId: `s${b}`, sourceTrackId: "1", destinationTrackId: String(100 + b), levelDb: -6, slotIndex: b });
  }
  for (let l = 0; l < 4; ++l)
    await fake.call("automation.setLane", {
      lane: {
        id: `lane-${l}`, trackId: "1", bypassed: false,
        target: { type: "TRACK", parameterId: l === 0 ? "volume" : `pan-${l}`, valueKind: "continuous", minValue: -100, maxValue: 6, defaultValue: 0 },
        points: Array.from({ length: 1000 }, (_, p) => ({ position: { millis: p * 50 }, value: -12 + ((p * 7) % 18) })),
      },
    });
  const history = historyOver(fake.call, sourceOf(fake));
  const times: number[] = [];
  for (let i = 0; i < samples; ++i) {
    await history.perform("Delete track", ["1", TRACKS, SENDS], async () => {
      for (let l = 0; l < 4; ++l) await fake.call("automation.deleteLane", { laneId: `lane-${l}` });
      await fake.call("tracks.delete", { trackId: "1" });
    });
    const at = performance.now();
    if (!(await history.undo())) throw new Error("the deletion was not undone");
    times.push(performance.now() - at);
    if (fake.regions.filter((r) => r.trackId === "1").length !== 500) throw new Error("the undo did not bring the regions back");
    history.clear();
  }
  return times;
}

/** Pasting 200 copied regions (two tracks of 100) at bar 500 of a session of 4 tracks of
    100 regions, as one undo step: the plan, the region commands to the model and the step
    recorded from the read-back; the paste is undone after each sample. */
export async function pasteOf200Regions(samples: number): Promise<number[]> {
  const fake = await sessionOf(4, 100);
  const history = historyOver(fake.call, sourceOf(fake));
  const map = TempoMap.constant(120);
  const trackIds = ["1", "2", "3", "4"];
  const copied = fake.regions.filter((r) => r.trackId === "1" || r.trackId === "2") as Region[];
  const copy = copyOf(copied, trackIds, {}, map, "qm:benchmark", () => "linear");
  let made = 0;
  const times: number[] = [];
  for (let i = 0; i < samples; ++i) {
    const at = performance.now();
    await history.perform("Paste 200 regions", [TRACKS, "1", "2"], async () => {
      const { commands } = pastePlan(copy, 500 * BAR, trackIds, map, () => `pasted-${++made}`);
      for (const command of commands) await fake.call(command.method, command.params as unknown as Json);
    });
    times.push(performance.now() - at);
    if (!(await history.undo())) throw new Error("the paste was not undone");
  }
  return times;
}
