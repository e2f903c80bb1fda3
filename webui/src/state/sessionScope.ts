import { isObject } from "../bridge/errors";

/** What an edit can touch, as the undo history records it:
    - a track id: that track's row, its regions, its lanes and the sends it feeds;
    - "tracks": every row, their order, creation and deletion, and other tracks' routing;
    - "sends": every send; "markers": every marker;
    - "transport": tempo, time signature and loop range; "mix": the pan law. */
export type ScopePart = string;

export const TRACKS = "tracks";
export const SENDS = "sends";
export const MARKERS = "markers";
export const TRANSPORT = "transport";
export const MIX = "mix";

const WORDS = new Set([TRACKS, SENDS, MARKERS, TRANSPORT, MIX]);

export const MASTER_TRACK_ID = "999";

export interface Scope {
  /** The track ids named, in no particular order, each once. */
  trackIds: string[];
  tracks: boolean;
  sends: boolean;
  markers: boolean;
  transport: boolean;
  mix: boolean;
}

export function scopeOf(parts: readonly ScopePart[]): Scope {
  const ids = [...new Set(parts.filter((part) => !WORDS.has(part)).map(String))];
  return {
    trackIds: ids,
    tracks: parts.includes(TRACKS),
    sends: parts.includes(SENDS),
    markers: parts.includes(MARKERS),
    transport: parts.includes(TRANSPORT),
    mix: parts.includes(MIX),
  };
}

export type Json = Record<string, unknown>;

export interface LoopRange {
  startTicks: number;
  endTicks: number;
}

/** The transport settings an edit can change: looping on a range, or a range kept while
    looping is off, or neither. */
export interface TransportRecord {
  tempoBpm: number;
  numerator: number;
  denominator: number;
  /** The range looped now; null while looping is off. */
  loop: LoopRange | null;
  /** The range kept for when looping comes on again. */
  remembered: LoopRange | null;
}

/** A scope's recorded state: the native objects as they were, each list null when the
    scope does not hold it. */
export interface ScopeState {
  /** The rows are every row of the track list: rows missing from another state were added or removed. */
  allTracks: boolean;
  /** The rows of the named tracks, or of every track (master included) with "tracks", in list order. */
  tracks: Json[] | null;
  /** The regions on the named tracks. */
  regions: Json[] | null;
  /** Every send with "sends", otherwise the sends the named tracks feed. */
  sends: Json[] | null;
  markers: Json[] | null;
  transport: TransportRecord | null;
  panDepth: number | null;
}

/** Where a scope's state is read from: the store's lists, or the native side read back. */
export interface ScopeSource {
  tracks: () => Json[] | Promise<Json[]>;
  regionsOf: (trackIds: string[]) => Json[] | Promise<Json[]>;
  sends: () => Json[] | Promise<Json[]>;
  markers: () => Json[] | Promise<Json[]>;
  transport: () => TransportRecord | null | Promise<TransportRecord | null>;
  panDepth: () => number;
}

export const idOf = (value: Json): string => String(value.id ?? "");
const trackIdOf = (value: Json, key = "trackId"): string => String(value[key] ?? "");

/** Reads a scope's state from a source. */
export async function captureScope(scope: Scope, source: ScopeSource): Promise<ScopeState> {
  const named = new Set(scope.trackIds);
  const needsTracks = scope.tracks || named.size > 0;
  const needsSends = scope.sends || named.size > 0;
  const [tracks, regions, sends, markers, transport] = await Promise.all([
    needsTracks ? source.tracks() : null,
    named.size > 0 ? source.regionsOf(scope.trackIds) : null,
    needsSends ? source.sends() : null,
    scope.markers ? source.markers() : null,
    scope.transport ? source.transport() : null,
  ]);
  return {
    allTracks: scope.tracks,
    tracks: tracks ? tracks.filter(isObject).filter((row) => scope.tracks || named.has(idOf(row))) : null,
    regions: regions ? regions.filter(isObject).filter((region) => named.has(trackIdOf(region))) : null,
    sends: sends ? sends.filter(isObject).filter((send) => scope.sends || named.has(trackIdOf(send, "sourceTrackId"))) : null,
    markers: markers ? markers.filter(isObject) : null,
    transport: transport ?? null,
    panDepth: scope.mix ? source.panDepth() : null,
  };
}

/** The transport record of a native transport state and the page's remembered range. */
export function transportRecordOf(state: unknown, remembered: LoopRange | null): TransportRecord | null {
  if (!isObject(state)) return null;
  const signature = isObject(state.timeSignature) ? state.timeSignature : {};
  const loop = isObject(state.loop) && isObject(state.loop.start) && isObject(state.loop.end)
    ? { startTicks: Number(state.loop.start.ticks), endTicks: Number(state.loop.end.ticks) }
    : null;
  return {
    tempoBpm: Number(state.tempoBpm),
    numerator: Number(signature.numerator ?? 4),
    denominator: Number(signature.denominator ?? 4),
    loop,
    remembered: loop ?? remembered,
  };
}

//==============================================================================
// What counts as the same state: the fields the restore can set, numbers within a hair.

/** The track row fields an undo restores (order and existence aside). */
export const TRACK_FIELDS = [
  "type", "name", "color", "timeBase", "channelCount", "automationMode", "isMuted", "isSoloed", "isSoloSafe", "automationTrim",
  "faderGain", "pan", "channelPans", "panLink", "panInverse", "realTimeProperties", "inputRouting", "outputRouting", "automationLanes",
] as const;

export const REGION_FIELDS = [
  "trackId", "start", "end", "clipStartOffset", "clipId", "clipGain", "fadeIn", "fadeOut", "crossfadeIn", "muted", "loopEnabled",
  "loopLength", "color", "linkGroupId", "activeMidiTake",
] as const;

export const SEND_FIELDS = [
  "sourceTrackId", "destinationTrackId", "slotIndex", "levelDb", "channelPans", "bypassed", "preFader", "followMainPan",
] as const;

export const MARKER_FIELDS = ["name", "position"] as const;

function nearlyEqual(a: number, b: number): boolean {
  return a === b || Math.abs(a - b) <= 1e-6 * Math.max(1, Math.abs(a), Math.abs(b));
}

/** Deep equality with numbers compared within a relative 1e-6, ids compared as text,
    and a missing member equal to null. */
export function sameValue(a: unknown, b: unknown): boolean {
  if (typeof a === "number" && typeof b === "number") return nearlyEqual(a, b);
  if ((a === undefined || a === null) && (b === undefined || b === null)) return true;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    return a.every((item, i) => sameValue(item, b[i]));
  }
  if (isObject(a) && isObject(b)) {
    const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
    for (const key of keys) if (!sameValue(a[key], b[key])) return false;
    return true;
  }
  if ((typeof a === "number" || typeof a === "string") && (typeof b === "number" || typeof b === "string")) return String(a) === String(b);
  return a === b;
}

const sameFields = (a: Json, b: Json, fields: readonly string[]) => fields.every((field) => sameValue(a[field], b[field]));

function sameList(a: Json[], b: Json[], fields: readonly string[], ordered: boolean): boolean {
  if (a.length !== b.length) return false;
  if (ordered && a.some((item, i) => idOf(item) !== idOf(b[i]))) return false;
  const byId = new Map(b.map((item) => [idOf(item), item]));
  return a.every((item) => {
    const other = byId.get(idOf(item));
    return other !== undefined && sameFields(item, other, fields);
  });
}

function sameLoop(a: LoopRange | null, b: LoopRange | null): boolean {
  if (a === null || b === null) return a === b;
  return nearlyEqual(a.startTicks, b.startTicks) && nearlyEqual(a.endTicks, b.endTicks);
}

export function sameTransport(a: TransportRecord, b: TransportRecord): boolean {
  return (
    nearlyEqual(a.tempoBpm, b.tempoBpm) && a.numerator === b.numerator && a.denominator === b.denominator &&
    sameLoop(a.loop, b.loop) && sameLoop(a.remembered, b.remembered)
  );
}

/** Whether two states of one scope agree on everything an undo restores. */
export function sameState(a: ScopeState, b: ScopeState): boolean {
  const both = <T>(x: T | null, y: T | null, same: (x: T, y: T) => boolean) => (x === null || y === null ? x === y : same(x, y));
  return (
    a.allTracks === b.allTracks &&
    both(a.tracks, b.tracks, (x, y) => sameList(x, y, TRACK_FIELDS, true)) &&
    both(a.regions, b.regions, (x, y) => sameList(x, y, REGION_FIELDS, false)) &&
    both(a.sends, b.sends, (x, y) => sameList(x, y, SEND_FIELDS, false)) &&
    both(a.markers, b.markers, (x, y) => sameList(x, y, MARKER_FIELDS, false)) &&
    both(a.transport, b.transport, sameTransport) &&
    a.panDepth === b.panDepth
  );
}

/** The size of a recorded state, as the history bounds count it. */
export function stateBytes(state: ScopeState): number {
  return JSON.stringify(state).length;
}
