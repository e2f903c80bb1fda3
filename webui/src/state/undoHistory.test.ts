import { beforeEach, describe, expect, it } from "vitest";
import { FakeSession } from "./fakeSession";
import { captureScope, MARKERS, transportRecordOf, type Json, type ScopeSource } from "./sessionScope";
import { BYTE_LIMIT, COALESCE_MS, createUndoHistory, MIN_STEP_LIMIT, type UndoHistory } from "./undoHistory";

function historyOver(fake: FakeSession, clock: { now: number }, failures: string[] = []) {
  const source: ScopeSource = {
    tracks: async () => (await fake.call("tracks.getAll")) as Json[],
    regionsOf: async (trackIds) => (await fake.call("regions.getSome", { trackIds })) as Json[],
    sends: async () => (await fake.call("sends.getAll")) as Json[],
    markers: async () => (await fake.call("markers.getAll")) as Json[],
    transport: async () => transportRecordOf(await fake.call("transport.getState"), fake.remembered),
    panDepth: () => fake.panDepth,
  };
  return createUndoHistory({
    known: (scope) => captureScope(scope, source),
    read: (scope) => captureScope(scope, source),
    settle: async () => {},
    call: fake.call,
    failed: (verb, label, reason) => void failures.push(`${verb} ${label}: ${reason}`),
    now: () => clock.now,
  });
}

const names = (fake: FakeSession) => fake.markers.map((m) => m.name).join(",");

describe("the undo history", () => {
  let fake: FakeSession;
  let clock: { now: number };
  let history: UndoHistory;
  const addMarker = (name: string) => history.perform(`Add marker ${name}`, [MARKERS], () => fake.call("markers.add", { markerId: name, name, positionTicks: 0 }));

  beforeEach(() => {
    fake = new FakeSession();
    clock = { now: 0 };
    history = historyOver(fake, clock);
  });

  it("undoes and redoes steps in order, labelled, and a new step drops the redo steps", async () => {
    await addMarker("A");
    await addMarker("B");
    expect(history.undoLabel.value).toBe("Add marker B");
    await history.undo();
    expect(names(fake)).toBe("A");
    expect(history.redoLabel.value).toBe("Add marker B");
    await history.redo();
    expect(names(fake)).toBe("A,B");
    await history.undo();
    await addMarker("C");
    expect(history.canRedo.value).toBe(false);
    await history.undo();
    await history.undo();
    expect(names(fake)).toBe("");
    expect(history.canUndo.value).toBe(false);
  });

  it("records no step for an edit that changed nothing or was refused", async () => {
    await history.perform("Nothing", [MARKERS], async () => undefined);
    await expect(history.perform("Refused", [MARKERS], () => fake.call("markers.update", { markerId: "none", name: "x" }))).rejects.toThrow("Marker not found");
    expect(history.depth.value.undo).toBe(0);
  });

  it("runs edits, undos and redos one at a time, in the order asked", async () => {
    const done = [addMarker("A"), history.undo(), addMarker("B"), history.undo(), history.redo()];
    expect(history.busy.value).toBe(true);
    expect(history.canUndo.value, "unavailable while one runs").toBe(false);
    await Promise.all(done);
    expect(names(fake)).toBe("B");
    expect(history.busy.value).toBe(false);
  });

  it("joins steps of one key that come within a second, and no others", async () => {
    const nudge = (name: string) =>
      history.perform("Nudge", [MARKERS], () => fake.call("markers.update", { markerId: "A", name }), { coalesceKey: "marker A" });
    await addMarker("A");
    await nudge("A1");
    clock.now += COALESCE_MS - 1;
    await nudge("A2");
    clock.now += COALESCE_MS + 1;
    await nudge("A3");
    expect(history.depth.value.undo).toBe(3);
    await history.undo();
    expect(names(fake)).toBe("A2");
    await history.undo();
    expect(names(fake), "both nudges of the first second went together").toBe("A");
  });

  it("makes one step of a gesture however many commands it sent", async () => {
    await addMarker("A");
    const gesture = history.beginGesture("Drag marker", [MARKERS]);
    expect(history.canUndo.value, "unavailable while a gesture is open").toBe(false);
    for (let ticks = 100; ticks <= 1000; ticks += 100) await fake.call("markers.update", { markerId: "A", positionTicks: ticks });
    await gesture.end();
    expect(history.depth.value.undo).toBe(2);
    await history.undo();
    expect(fake.markers[0].position).toEqual({ ticks: 0 });
  });

  it("keeps at most the step limit and drops the oldest", async () => {
    history.setStepLimit(10);
    expect(history.depth.value.undo).toBe(0);
    history.setStepLimit(MIN_STEP_LIMIT);
    for (let i = 0; i < MIN_STEP_LIMIT + 5; ++i) await addMarker(`M${i}`);
    expect(history.depth.value.undo, "the limit is at least the smallest one").toBe(MIN_STEP_LIMIT);
    while (history.canUndo.value) await history.undo();
    expect(fake.markers.length, "the five oldest cannot be undone").toBe(5);
  });

  it("drops the oldest steps beyond the recorded size bound, keeping the newest", async () => {
    const big = BYTE_LIMIT * 0.4;
    for (let i = 0; i < 4; ++i) history.push({ label: `Big ${i}`, undo: async () => {}, redo: async () => {}, bytes: big });
    expect(history.depth.value.undo).toBe(2);
    expect(history.undoLabel.value).toBe("Big 3");
  });

  it("knows when undo or redo brings the session back to where it was saved", async () => {
    expect(history.atSavedState.value).toBe(true);
    await addMarker("A");
    expect(history.atSavedState.value).toBe(false);
    history.markSaved();
    await addMarker("B");
    await history.undo();
    expect(history.atSavedState.value).toBe(true);
    await history.undo();
    expect(history.atSavedState.value).toBe(false);
    await history.redo();
    expect(history.atSavedState.value).toBe(true);
    // A new step where the saved one was a redo step: the saved state is out of reach.
    await history.undo();
    await addMarker("C");
    await history.undo();
    expect(history.atSavedState.value).toBe(false);
  });

  it("keeps both stacks when an undo fails, and undoing again finishes it", async () => {
    const failures: string[] = [];
    let refuse = true;
    const call = fake.call;
    fake.call = async (method, params) => {
      if (refuse && method === "markers.delete") throw new Error("Marker is locked");
      return call(method, params);
    };
    history = historyOver(fake, clock, failures);
    await addMarker("A");
    expect(await history.undo()).toBe(false);
    expect(failures).toEqual(["undo Add marker A: Marker is locked"]);
    expect(history.depth.value).toEqual({ undo: 1, redo: 0 });
    refuse = false;
    expect(await history.undo()).toBe(true);
    expect(names(fake)).toBe("");
  });

  it("takes pushed entries back with their own functions", async () => {
    const done: string[] = [];
    history.push({ label: "Quantise notes", undo: async () => void done.push("undo"), redo: async () => void done.push("redo") });
    await history.undo();
    await history.redo();
    expect(done).toEqual(["undo", "redo"]);
    expect(history.undoLabel.value).toBe("Quantise notes");
  });

  it("records an entry pushed while an undo runs after that undo, on top of the history", async () => {
    const done: string[] = [];
    await addMarker("A");
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    history.push({ label: "Slow", undo: async () => void (await held, done.push("undo Slow")), redo: async () => {} });
    const undoing = history.undo();
    await Promise.resolve();
    history.push({ label: "Time stretch", undo: async () => void done.push("undo Time stretch"), redo: async () => {} });
    release();
    await undoing;
    await history.idle();
    expect(history.undoLabel.value).toBe("Time stretch");
    expect(history.redoLabel.value).toBe("");
    await history.undo();
    await history.undo();
    expect(done).toEqual(["undo Slow", "undo Time stretch"]);
    expect(names(fake)).toBe("");
  });

  it("is unavailable while locked and starts empty after clear", async () => {
    await addMarker("A");
    history.locked.value = true;
    expect(history.canUndo.value).toBe(false);
    history.locked.value = false;
    history.clear();
    expect(history.depth.value).toEqual({ undo: 0, redo: 0 });
    expect(history.atSavedState.value).toBe(true);
  });
});

describe("a step that makes tracks", () => {
  it("takes their regions along, so a redo brings them back whole", async () => {
    const fake = new FakeSession();
    const history = historyOver(fake, { now: 0 });
    await history.perform("Import audio", ["tracks"], async () => {
      await fake.call("tracks.create", { id: "7", type: "audio", name: "Loop" });
      await fake.call("regions.create", { regionId: "r7", trackId: "7", clipId: "c7", startTicks: 0, endTicks: 960 });
    });
    await history.undo();
    expect(fake.track("7")).toBeUndefined();
    expect(fake.regions).toEqual([]);
    await history.redo();
    expect(fake.track("7")?.name).toBe("Loop");
    expect(fake.regions.map((r) => r.id)).toEqual(["r7"]);
  });
});
