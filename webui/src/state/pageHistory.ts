import { effect } from "@preact/signals";
import type { BridgeClient } from "../bridge/client";
import { isObject } from "../bridge/errors";
import {
  captureScope, idOf, REGION_FIELDS, sameTransport, sameValue, type Json, type Scope, type ScopeSource, transportRecordOf,
} from "./sessionScope";
import type { Store } from "./store";
import { isPanDepth } from "../mixer/strips";
import { createUndoHistory, type HistoryDependencies } from "./undoHistory";

/** How long an undo waits for the pushes that show its result before it lets the next
    operation run. */
const SETTLE_MS = 1000;

const objects = (value: unknown): Json[] => (Array.isArray(value) ? value.filter(isObject) : []);

/** The lists the native side answered most recently, where they are newer than the
    store's: a read-back arrives before the push of the same change. Each is dropped as
    soon as the store changes again, since that push was made after the read. */
function readBackLists(store: Store) {
  const latest = {
    tracks: null as Json[] | null,
    regions: new Map<string, Json[]>(),
    sends: null as Json[] | null,
    markers: null as Json[] | null,
    transport: null as unknown,
  };
  const stops = [
    effect(() => void (store.tracks.value, (latest.tracks = null))),
    effect(() => void (store.regions.value, latest.regions.clear())),
    effect(() => void (store.sends.value, (latest.sends = null))),
    effect(() => void (store.markers.value, (latest.markers = null))),
    effect(() => void (store.transport.value, (latest.transport = null))),
  ];
  return { latest, dispose: () => stops.forEach((stop) => stop()) };
}

/** The undo history of the page: scopes are taken from the store (corrected by the
    latest read-back), read back from the native side, and restored through the bridge.
    `failed` reports an undo or redo that did not work. */
export function createPageHistory(
  bridge: Pick<BridgeClient, "call">,
  store: Store,
  failed: HistoryDependencies["failed"],
  now: () => number = () => Date.now(),
) {
  const { latest } = readBackLists(store);
  const remembered = () => store.loopRange.value;

  const storeRegionsOf = (trackIds: string[]) => {
    const named = new Set(trackIds);
    const missing = trackIds.filter((id) => !latest.regions.has(id));
    const fromStore = missing.length > 0 ? store.regions.value.regions.filter((r) => named.has(String(r.trackId)) && !latest.regions.has(String(r.trackId))) : [];
    return [...fromStore, ...trackIds.flatMap((id) => latest.regions.get(id) ?? [])] as Json[];
  };

  const known: ScopeSource = {
    tracks: () => latest.tracks ?? objects(store.tracks.value),
    regionsOf: storeRegionsOf,
    sends: () => latest.sends ?? objects(store.sends.value),
    markers: () => latest.markers ?? objects(store.markers.value),
    transport: () => transportRecordOf(latest.transport ?? store.transport.value, remembered()),
    panDepth: () => store.panDepth.value,
  };

  const native: ScopeSource = {
    tracks: async () => (latest.tracks = objects(await bridge.call("tracks.getAll"))),
    regionsOf: async (trackIds) => {
      const regions = objects(await bridge.call("regions.getSome", { trackIds }));
      for (const id of trackIds) latest.regions.set(id, regions.filter((r) => String(r.trackId) === id));
      return regions;
    },
    sends: async () => (latest.sends = objects(await bridge.call("sends.getAll"))),
    markers: async () => (latest.markers = objects(await bridge.call("markers.getAll"))),
    transport: async () => transportRecordOf((latest.transport = await bridge.call("transport.getState")), remembered()),
    panDepth: () => store.panDepth.value,
  };

  /** Every list read back is in the store too: its push has come, or it never changed. */
  const caughtUp = (): boolean => {
    const same = (a: unknown, b: unknown) => sameValue(a, b);
    if (latest.tracks && !same(latest.tracks, store.tracks.value)) return false;
    if (latest.sends && !same(latest.sends, store.sends.value)) return false;
    if (latest.markers && !same(latest.markers, store.markers.value)) return false;
    if (latest.transport) {
      const read = transportRecordOf(latest.transport, remembered());
      const shown = transportRecordOf(store.transport.value, remembered());
      if (read && (!shown || !sameTransport(read, shown))) return false;
    }
    for (const [trackId, regions] of latest.regions) {
      const shown = new Map((store.regions.value.regions as Json[]).filter((r) => String(r.trackId) === trackId).map((r) => [idOf(r), r]));
      if (shown.size !== regions.length || regions.some((r) => !shown.has(idOf(r)) || !REGION_FIELDS.every((f) => same(r[f], shown.get(idOf(r))![f]))))
        return false;
    }
    return true;
  };

  const settle = () =>
    new Promise<void>((resolve) => {
      let done = false;
      let stop = () => {};
      const finish = () => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        stop();
        resolve();
      };
      const timer = setTimeout(finish, SETTLE_MS);
      stop = effect(() => {
        void (store.tracks.value, store.regions.value, store.sends.value, store.markers.value, store.transport.value);
        // After the effects that drop stale read-backs have run too.
        queueMicrotask(() => caughtUp() && finish());
      });
    });

  return createUndoHistory({
    known: (scope: Scope) => captureScope(scope, known),
    read: (scope: Scope) => captureScope(scope, native),
    settle,
    call: async (method, params) => {
      const reply = await bridge.call(method, params);
      // The pan law is the page's own record: a restored law shows in the mixer.
      if (method === "mix.setPanDepth" && isObject(reply) && isPanDepth(reply.depthDb)) store.panDepth.value = reply.depthDb;
      return reply;
    },
    failed,
    now,
  });
}
