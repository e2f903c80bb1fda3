import { computed, signal, type Signal } from "@preact/signals";
import type { PushDispatcher } from "../bridge/pushes";
import type { BridgeApi } from "../bridge/api";
import { BridgeError, isObject } from "../bridge/errors";
import { applyRegionListPayload, emptyRegionList, RegionList } from "./regionList";
import type { Marker, PendingReport, TransportState } from "./types";
import type { SendJson } from "../bridge/families/sends";
import type { Capabilities } from "../bridge/families/app";
import { DEFAULT_PAN_DEPTH, type PanDepth } from "../mixer/strips";
import { TempoMap } from "../time/timeline";

/** The page's state. Native pushes are the source of truth: the page writes these
    signals only from pushes and from the native side's own replies. */
export function createStore() {
  const transport = signal<TransportState | null>(null);
  const tracks = signal<unknown[]>([]);
  const regions = signal<RegionList>(emptyRegionList);
  const markers = signal<Marker[]>([]);
  /** Every aux send ("sendList"), in track and chain order. */
  const sends = signal<SendJson[]>([]);
  const meterFrame = signal<unknown>(null);
  const windowChrome = signal<{ fullscreen: boolean; maximized: boolean }>({ fullscreen: false, maximized: false });
  const pending = signal<PendingReport | null>(null);
  /** What this build can do ("getCapabilities"), read once per start; empty until then. */
  const capabilities = signal<Capabilities>({});
  /** The session settings the page keeps itself (the native side does not report them):
      the pan law's centre depth, and the loop range kept while looping is off. */
  const panDepth = signal<PanDepth>(DEFAULT_PAN_DEPTH);
  const loopRange = signal<{ startTicks: number; endTicks: number } | null>(null);
  /** What the user last did that failed, in the native side's words. */
  const lastError = signal<{ where: string; message: string } | null>(null);

  // The same map while the tempo and the time signature stay the same: a transport state
  // arrives several times a second while playing, and whatever is drawn from the map (the
  // whole timeline) is drawn again when the map changes.
  let lastMap: TempoMap | null = null;
  let lastTempo = "";
  const tempoMap = computed(() => {
    const t = transport.value;
    const tempo = t ? `${t.tempoBpm}/${t.timeSignature?.numerator}/${t.timeSignature?.denominator}` : "";
    if (lastMap === null || tempo !== lastTempo) {
      lastMap = t ? TempoMap.constant(t.tempoBpm, t.timeSignature) : TempoMap.constant(120);
      lastTempo = tempo;
    }
    return lastMap;
  });

  return { transport, tracks, regions, markers, sends, meterFrame, windowChrome, pending, capabilities, panDepth, loopRange, lastError, tempoMap };
}

export type Store = ReturnType<typeof createStore>;

/** A read's answer when it is a list; undefined (store nothing) when it failed or is not one. */
export function listOrNothing<T extends unknown[]>(read: Promise<unknown>): Promise<T | undefined> {
  return read.then((answer) => (Array.isArray(answer) ? (answer as T) : undefined), () => undefined);
}

/** Stores what a read of a pushed list answers, unless a push changed the signal while the
    read was out: such a push is at least as new as the answer, which would otherwise put back
    an older list until the next change. An answer of undefined (a failed read) stores nothing.
    Call it in the same turn as the read is sent. */
export async function readUnlessPushed<T>(into: Signal<T>, read: Promise<T | undefined>): Promise<void> {
  const before = into.peek();
  const answer = await read;
  if (answer !== undefined && into.peek() === before) into.value = answer;
}

/** Wires the state pushes into the store. A region-list payload that does not follow the
    page's list asks the native side for a full list. */
export function subscribeStore(store: Store, pushes: PushDispatcher, regions: Pick<BridgeApi["regions"], "resyncList">, log: (message: string) => void): void {
  pushes.on("transportState", (data) => {
    if (isObject(data)) store.transport.value = data as unknown as TransportState;
  });
  pushes.on("trackList", (data) => {
    if (Array.isArray(data)) store.tracks.value = data;
  });
  pushes.on("markerList", (data) => {
    if (Array.isArray(data)) store.markers.value = data as Marker[];
  });
  pushes.on("sendList", (data) => {
    if (Array.isArray(data)) store.sends.value = data as SendJson[];
  });
  pushes.on("meterFrame", (data) => {
    store.meterFrame.value = data;
  });
  pushes.on("windowChromeState", (data) => {
    if (isObject(data)) store.windowChrome.value = { fullscreen: data.fullscreen === true, maximized: data.maximized === true };
  });
  pushes.on("bridgePending", (data) => {
    const report = data as PendingReport;
    const idle = isObject(data) && report.running?.length === 0 && report.queued?.length === 0 && report.held?.length === 0;
    store.pending.value = isObject(data) && !idle ? report : null;
  });
  pushes.on("regionListV2", (data) => {
    const update = applyRegionListPayload(store.regions.value, data);
    if (update.kind === "applied") store.regions.value = update.list;
    else if (update.kind === "gap")
      regions.resyncList().catch((error: unknown) =>
        log(`regions.resyncList failed: ${error instanceof BridgeError ? error.message : String(error)}`),
      );
    else if (update.problem) log(`regionListV2 ignored: ${update.problem}`);
  });
}
