import { isObject } from "../bridge/errors";
import type { Region } from "./types";

/** The page's copy of the region list, as the "regionListV2" pushes build it. */
export interface RegionList {
  seq: number;
  regions: Region[];
  /** The list came whole (a full payload or a full read), not from a delta. */
  whole?: boolean;
  /** What the delta that made this list changed; absent for a whole list. */
  change?: RegionListChange;
}

/** A delta as applied: what a view derived from `from` needs to follow the new list
    without reading it all again. */
export interface RegionListChange {
  /** The regions of the list the delta was applied to. */
  from: readonly Region[];
  upserts: readonly Region[];
  removed: readonly string[];
  /** The delta named the order of the whole list, so regions may have changed places. */
  reordered: boolean;
}

export type RegionListUpdate =
  | { kind: "applied"; list: RegionList }
  /** The payload does not follow the list the page holds: ask for a full list. */
  | { kind: "gap"; list: RegionList }
  /** An old or repeated payload, or one that cannot be read: nothing changes. */
  | { kind: "ignored"; list: RegionList; problem?: string };

export const emptyRegionList: RegionList = { seq: 0, regions: [] };

/** Applies one "regionListV2" payload: {"seq", "full"} replaces the list; a delta
    {"seq", "base", "upserts", "removed", "order"?} applies only on top of the payload
    numbered "base". Upserts replace a region of the same id in place or, when new, join
    at the end until "order" places them. */
export function applyRegionListPayload(current: RegionList, payload: unknown): RegionListUpdate {
  if (!isObject(payload) || typeof payload.seq !== "number")
    return { kind: "ignored", list: current, problem: "region list without a sequence number" };

  const seq = payload.seq;
  if (Array.isArray(payload.full)) {
    if (!payload.full.every(isRegion)) return { kind: "ignored", list: current, problem: "region without an id" };
    return { kind: "applied", list: { seq, regions: payload.full, whole: true } };
  }

  if (typeof payload.base !== "number" || !Array.isArray(payload.upserts) || !Array.isArray(payload.removed))
    return { kind: "ignored", list: current, problem: "region list delta without base, upserts or removed" };
  if (seq <= current.seq) return { kind: "ignored", list: current };
  if (payload.base !== current.seq) return { kind: "gap", list: current };
  if (!payload.upserts.every(isRegion)) return { kind: "ignored", list: current, problem: "region without an id" };

  const removedIds = payload.removed.map(String);
  const change = (reordered: boolean): RegionListChange => ({ from: current.regions, upserts: payload.upserts as Region[], removed: removedIds, reordered });
  if (removedIds.length === 0 && !Array.isArray(payload.order)) {
    const inPlace = replacedInPlace(current.regions, payload.upserts);
    if (inPlace) return { kind: "applied", list: { seq, regions: inPlace, change: change(false) } };
  }

  const removed = new Set(removedIds);
  if (Array.isArray(payload.order)) {
    const ordered = placedInOrder(current.regions, payload.upserts, removed, payload.order);
    return ordered ? { kind: "applied", list: { seq, regions: ordered, change: change(true) } } : { kind: "gap", list: current };
  }

  const regions: Region[] = [];
  for (const region of current.regions) if (!removed.has(region.id)) regions.push(region);
  const indexOf = new Map(regions.map((region, i) => [region.id, i]));
  for (const region of payload.upserts) {
    const at = indexOf.get(region.id);
    if (at !== undefined) regions[at] = region;
    else {
      indexOf.set(region.id, regions.length);
      regions.push(region);
    }
  }
  return { kind: "applied", list: { seq, regions, change: change(false) } };
}

/** The list a delta with an "order" describes: every id of the order once, each the
    upserted region of that id or else the listed one, and no more or fewer ids than the
    list keeps plus the new ones. Null when the order does not fit (a gap). */
function placedInOrder(current: readonly Region[], upserts: readonly Region[], removed: ReadonlySet<string>, order: readonly unknown[]): Region[] | null {
  const before = placesOf(current);
  const upserted = new Map(upserts.map((region) => [region.id, region]));
  let kept = before.size;
  for (const id of removed) if (before.has(id)) --kept;
  let added = 0;
  for (const id of upserted.keys()) if (!before.has(id) || removed.has(id)) ++added;
  if (order.length !== kept + added) return null;

  const places = new Map<string, number>();
  const ordered: Region[] = new Array(order.length);
  for (let i = 0; i < order.length; ++i) {
    const id = String(order[i]);
    const at = removed.has(id) ? undefined : before.get(id);
    const region = upserted.get(id) ?? (at === undefined ? undefined : current[at]);
    // An unknown id, or one named twice (which would leave another one out).
    if (!region || places.has(id)) return null;
    places.set(id, i);
    ordered[i] = region;
  }
  placesOfList.set(ordered, places);
  return ordered;
}

function isRegion(value: unknown): value is Region {
  return isObject(value) && typeof value.id === "string";
}

/** Where each region of a list sits, by id (the last of a repeated id): made once for a
    list and handed on to the next list when every region keeps its place. */
const placesOfList = new WeakMap<readonly Region[], ReadonlyMap<string, number>>();

function placesOf(regions: readonly Region[]): ReadonlyMap<string, number> {
  let places = placesOfList.get(regions);
  if (!places) placesOfList.set(regions, (places = new Map(regions.map((region, i) => [region.id, i]))));
  return places;
}

/** The list with the upserts put in the places of the regions they replace, or null when
    one of them is new. A delta that only changes regions (the usual edit) then costs one
    copy of the list rather than rebuilding its index. */
function replacedInPlace(regions: readonly Region[], upserts: readonly Region[]): Region[] | null {
  const places = placesOf(regions);
  if (!upserts.every((region) => places.has(region.id))) return null;
  const next = regions.slice();
  for (const region of upserts) next[places.get(region.id)!] = region;
  placesOfList.set(next, places);
  return next;
}
