import { computed, signal } from "@preact/signals";
import { describe, expect, it } from "vitest";
import type { AppContext } from "../app/context";
import { BridgeError } from "../bridge/errors";
import { createStore } from "../state/store";
import { arrangeActions, TIMELINE, trackPlace } from "./arrangeActions";
import type { ArrangeState } from "./arrangeState";
import type { RegionView } from "./model";
import { audioRegion, row } from "./testRegions";

/** Arrange actions over a native side that records its calls and refuses what `refuse` names. */
function setUp(regions: RegionView[], refuse: string[] = []) {
  const calls: string[] = [];
  const store = createStore();
  const record = (what: string) => async () => {
    calls.push(what);
    if (refuse.some((r) => what.startsWith(r))) throw new BridgeError("NOT_FOUND", `${what.split(" ")[0]} refused`);
    return what.startsWith("tracks.getAll") ? [{ id: 5, name: "read back" }] : {};
  };
  const api = {
    regions: {
      split: (id: string, ticks: number) => record(`split ${id} ${ticks}`)(),
      delete: (id: string) => record(`delete ${id}`)(),
      moveBatch: (moves: { regionId: string }[]) => record(`moveBatch ${moves.map((m) => m.regionId)}`)(),
      transfer: (id: string, track: string) => record(`transfer ${id} ${track}`)(),
      resyncList: record("resyncList"),
    },
    tracks: { setMute: (id: string, muted: boolean) => record(`setMute ${id} ${muted}`)(), getAll: record("tracks.getAll") },
  };
  const act: AppContext["act"] = async (where, action) => {
    try {
      return await action();
    } catch (error) {
      store.lastError.value = { where, message: (error as Error).message };
      return undefined;
    }
  };
  const list = signal(regions);
  const selected = signal(new Set<string>());
  const state = {
    api,
    context: { store, act, api: {}, edit: (where: string, _label: string, _parts: string[], action: () => Promise<unknown>) => act(where, action) },
    regions: list,
    regionsById: computed(() => new Map(list.value.map((r) => [r.id, r]))),
    selected,
    snap: signal("bar"),
  } as unknown as ArrangeState;
  store.transport.value = { position: { ticks: 960, millis: 500 } } as never;
  return { actions: arrangeActions(state), calls, store, selected };
}

const a = audioRegion("a", "1", 0, 1920);
const b = audioRegion("b", "2", 0, 3840);
const c = audioRegion("c", "1", 1920, 3840);

describe("region actions", () => {
  it("split at the playhead cuts the selected regions under it, or every one when none is selected", async () => {
    const { actions, calls, selected } = setUp([a, b, c]);
    await actions.split();
    selected.value = new Set(["b"]);
    await actions.split(1000);
    expect(calls).toEqual(["split a 960", "split b 960", "split b 1000"]);
  });

  it("delete removes the selection and clears it", async () => {
    const { actions, calls, selected } = setUp([a, b, c]);
    selected.value = new Set(["a", "c"]);
    await actions.deleteSelected();
    expect(calls).toEqual(["delete a", "delete c"]);
    expect(selected.value.size).toBe(0);
  });

  it("moves along a track go in one batch, moves across tracks one by one", async () => {
    const { actions, calls } = setUp([a, b]);
    await actions.applyMoves([
      { regionId: "a", fromTrackId: "1", trackId: "1", startTicks: 3840, endTicks: 5760 },
      { regionId: "b", fromTrackId: "2", trackId: "1", startTicks: 0, endTicks: 3840 },
    ]);
    expect(calls).toEqual(["moveBatch a", "transfer b 1"]);
  });

  it("a refused edit is shown on the timeline and the region list is read back", async () => {
    const { actions, calls, store, selected } = setUp([a], ["delete"]);
    selected.value = new Set(["a"]);
    expect(await actions.deleteSelected()).toBe(false);
    expect(store.lastError.value).toEqual({ where: TIMELINE, message: "delete refused" });
    expect(calls).toEqual(["delete a", "resyncList"]);
  });
});

it("a refused track change is shown on its header and the track list is read back", async () => {
  const { actions, calls, store } = setUp([], ["setMute"]);
  await actions.toggleMute(row("7"));
  expect(store.lastError.value).toEqual({ where: trackPlace("7"), message: "setMute refused" });
  expect(calls).toEqual(["setMute 7 true", "tracks.getAll"]);
  expect(store.tracks.value).toEqual([{ id: 5, name: "read back" }]);
});
