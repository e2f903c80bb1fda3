import { describe, expect, it } from "vitest";
import { PushDispatcher } from "../bridge/pushes";
import { createStore, readUnlessPushed, subscribeStore } from "./store";

function wired() {
  const calls: string[] = [];
  const logged: string[] = [];
  const regions = { resyncList: async () => void calls.push("regions.resyncList") };
  const store = createStore();
  const pushes = new PushDispatcher(async (data) => data, (event, problem) => logged.push(`${event}: ${problem}`));
  subscribeStore(store, pushes, regions, (message) => logged.push(message));
  return { store, pushes, calls, logged };
}

describe("the store follows the pushes", () => {
  it("applies region lists and asks for a resync on a gap", async () => {
    const { store, pushes, calls } = wired();
    await pushes.deliver({ event: "regionListV2", data: { seq: 1, full: [{ id: "a" }] } });
    await pushes.deliver({ event: "regionListV2", data: { seq: 2, base: 1, upserts: [{ id: "b" }], removed: [] } });
    expect(store.regions.value.regions.map((r) => r.id)).toEqual(["a", "b"]);
    expect(calls).toEqual([]);

    await pushes.deliver({ event: "regionListV2", data: { seq: 9, base: 8, upserts: [], removed: ["a"] } });
    expect(store.regions.value.seq).toBe(2);
    expect(calls).toEqual(["regions.resyncList"]);
  });

  it("logs an unreadable region list and keeps the one it has", async () => {
    const { store, pushes, logged } = wired();
    await pushes.deliver({ event: "regionListV2", data: { seq: 1, full: [{ id: "a" }] } });
    await pushes.deliver({ event: "regionListV2", data: [] });
    expect(store.regions.value.regions).toHaveLength(1);
    expect(logged).toHaveLength(1);
  });

  it("clears the busy indicator on the all-clear report", async () => {
    const { store, pushes } = wired();
    await pushes.deliver({ event: "bridgePending", data: { running: [{ id: "3", ms: 1200 }], queued: [], held: [] } });
    expect(store.pending.value?.running).toHaveLength(1);
    await pushes.deliver({ event: "bridgePending", data: { running: [], queued: [], held: [] } });
    expect(store.pending.value).toBeNull();
  });

  it("takes transport state, tracks, markers and window chrome as pushed", async () => {
    const { store, pushes } = wired();
    const transport = { isPlaying: true, tempoBpm: 90, timeSignature: { numerator: 3, denominator: 4 } };
    await pushes.deliver({ event: "transportState", data: transport });
    await pushes.deliver({ event: "trackList", data: [{ id: 1 }] });
    await pushes.deliver({ event: "markerList", data: [{ id: "marker-1" }] });
    await pushes.deliver({ event: "windowChromeState", data: { fullscreen: true } });
    expect(store.transport.value).toEqual(transport);
    expect(store.tempoMap.value.ticksPerBar).toBe(2880);
    expect(store.tracks.value).toEqual([{ id: 1 }]);
    expect(store.markers.value).toEqual([{ id: "marker-1" }]);
    expect(store.windowChrome.value).toEqual({ fullscreen: true, maximized: false });
  });

  it("keeps its tempo map while only the position moves, and makes a new one for a new tempo or metre", async () => {
    const { store, pushes } = wired();
    const at = (millis: number, tempoBpm = 120, numerator = 4) => ({ isPlaying: true, tempoBpm, timeSignature: { numerator, denominator: 4 }, position: { ticks: millis * 1.92, millis } });
    await pushes.deliver({ event: "transportState", data: at(0) });
    const playing = store.tempoMap.value;
    await pushes.deliver({ event: "transportState", data: at(192) });
    expect(store.tempoMap.value).toBe(playing);

    await pushes.deliver({ event: "transportState", data: at(384, 90) });
    expect(store.tempoMap.value).not.toBe(playing);
    expect(store.tempoMap.value.ticksToMillis(960)).toBeCloseTo(666.667, 2);
    const slower = store.tempoMap.value;
    await pushes.deliver({ event: "transportState", data: at(400, 90, 3) });
    expect(store.tempoMap.value).not.toBe(slower);
    expect(store.tempoMap.value.ticksPerBar).toBe(2880);
  });
});

describe("a read of a pushed list", () => {
  const answered = <T,>() => {
    let answer!: (value: T | undefined) => void;
    return { read: new Promise<T | undefined>((resolve) => (answer = resolve)), answer };
  };

  it.each([
    { case: "no push came meanwhile: the answer is stored", pushed: false, answer: [] as unknown[], expected: [] as unknown[] },
    { case: "a push overtook it: the pushed list stays", pushed: true, answer: [], expected: [{ id: 1 }] },
    { case: "the read failed: the list stays", pushed: false, answer: undefined, expected: [{ id: 0 }] },
  ])("$case", async ({ pushed, answer, expected }) => {
    const { store, pushes } = wired();
    store.tracks.value = [{ id: 0 }];
    const { read, answer: reply } = answered<unknown[]>();
    const done = readUnlessPushed(store.tracks, read);
    if (pushed) await pushes.deliver({ event: "trackList", data: [{ id: 1 }] });
    reply(answer);
    await done;
    expect(store.tracks.value).toEqual(expected);
  });
});
