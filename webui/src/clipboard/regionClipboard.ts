import type { Region } from "../state/types";
import type { TempoMap } from "../time/timeline";
import { regionCommandOf } from "../session/restore";
import { isObject } from "../bridge/errors";

/** The most regions one copy takes. */
export const MAX_COPIED_REGIONS = 2000;

export const NOTHING_TO_PASTE = "The clipboard holds no regions to paste.";

/** One copied region: the native object, and where it sat against the copy's earliest
    start (in ticks and in milliseconds) and top track. */
export interface CopiedRegion {
  region: Region;
  trackOffset: number;
  startTicks: number;
  lengthTicks: number;
  startMillis: number;
  lengthMillis: number;
  /** Audio keeps its seconds across tempos; MIDI its beats. */
  linear: boolean;
}

/** What Copy keeps in the page: the regions, the files of their clips, and the token the
    desktop clipboard's summary carries, so Paste knows the clipboard still holds them. */
export interface RegionCopy {
  token: string;
  regions: CopiedRegion[];
  clipFiles: Record<string, string>;
  /** The track of the copy's first region when it was copied. */
  firstTrackId: string;
}

const ticksAt = (value: unknown, key = "ticks") => (isObject(value) && typeof value[key] === "number" ? (value[key] as number) : 0);

/** The copy of `regions`, placed against their earliest start and the topmost of their
    tracks in `trackOrder`. */
export function copyOf(regions: readonly Region[], trackOrder: readonly string[], clipFiles: Record<string, string>, map: TempoMap, token: string, timeBaseOf: (trackId: string) => string): RegionCopy {
  const index = (region: Region) => Math.max(0, trackOrder.indexOf(String(region.trackId)));
  const earliest = Math.min(...regions.map((r) => ticksAt(r.start)));
  const top = Math.min(...regions.map(index));
  const sorted = [...regions].sort((a, b) => ticksAt(a.start) - ticksAt(b.start) || index(a) - index(b));
  const earliestMillis = map.ticksToMillis(earliest);
  const copied = sorted.map((region) => {
    const start = ticksAt(region.start);
    const end = ticksAt(region.end);
    return {
      region,
      trackOffset: index(region) - top,
      startTicks: start - earliest,
      lengthTicks: end - start,
      startMillis: map.ticksToMillis(start) - earliestMillis,
      lengthMillis: map.ticksToMillis(end) - map.ticksToMillis(start),
      linear: timeBaseOf(String(region.trackId)) !== "musical",
    };
  });
  const used = new Set(sorted.map((r) => String(r.clipId ?? "")));
  const files = Object.fromEntries(Object.entries(clipFiles).filter(([id]) => used.has(id)));
  return { token, regions: copied, clipFiles: files, firstTrackId: String(sorted[0]?.trackId ?? "") };
}

/** The desktop clipboard's text for a copy: "3 regions from Quillmoor Pro [qm:…]". */
export function summaryOf(copy: RegionCopy): string {
  const n = copy.regions.length;
  return `${n} ${n === 1 ? "region" : "regions"} from Quillmoor Pro [qm:${copy.token}]`;
}

/** Whether the desktop clipboard still holds this copy's summary. */
export function clipboardHolds(text: unknown, copy: RegionCopy | null): copy is RegionCopy {
  return copy !== null && typeof text === "string" && text.length < 4096 && text.includes(`[qm:${copy.token}]`);
}

/** A fresh token for a copy. */
export function newToken(): string {
  const bytes = new Uint8Array(9);
  globalThis.crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

/** The row of `trackOrder` that takes the copy's top track: the selected track, else the row
    that puts the copy's first region back on its own track (its top track may lie above
    it). With no such track, the first row. */
export function pasteTopIndex(copy: RegionCopy, trackOrder: readonly string[], selectedTrackId: string | null): number {
  if (selectedTrackId !== null && trackOrder.includes(selectedTrackId)) return trackOrder.indexOf(selectedTrackId);
  const own = trackOrder.indexOf(copy.firstTrackId);
  if (own < 0) return 0;
  return Math.max(0, own - (copy.regions[0]?.trackOffset ?? 0));
}

/** The "regions.create" (or "regions.createMidi") commands that paste a copy with its first
    region at `startTicks` and its top track on `trackIds[0]`; each region keeps its place
    against the others (audio in seconds, MIDI in beats) and gets a fresh id. `trackIds`
    lists the tracks from the target down; a copy reaching below the last one needs
    `tracksMissing` more. */
export function pastePlan(copy: RegionCopy, startTicks: number, trackIds: readonly string[], map: TempoMap, newId: () => string) {
  const baseMillis = map.ticksToMillis(startTicks);
  const deepest = Math.max(...copy.regions.map((r) => r.trackOffset));
  const commands = copy.regions.flatMap((copied) => {
    const trackId = trackIds[copied.trackOffset];
    if (trackId === undefined) return [];
    const start = copied.linear ? map.millisToTicks(baseMillis + copied.startMillis) : startTicks + copied.startTicks;
    const end = copied.linear ? map.millisToTicks(baseMillis + copied.startMillis + copied.lengthMillis) : start + copied.lengthTicks;
    const { kind, params } = regionCommandOf(copied.region);
    const method = kind === "midi" ? "regions.createMidi" : "regions.create";
    return [{ method, params: { ...params, regionId: newId(), trackId, startTicks: Math.max(0, start), endTicks: Math.max(0, end) } }];
  });
  return { commands, tracksMissing: Math.max(0, deepest + 1 - trackIds.length) };
}
