import type { Region } from "../state/types";
import type { RegionList, RegionListChange } from "../state/regionList";
import type { RowIndex, RowRegions } from "./geometry";
import type { RegionView } from "./model";

/** The arrange view's regions at one moment: the readable ones by id, and the rows'
    regions sorted by start. `byId` always answers for the latest list: keep a snapshot
    no longer than the list it was made from. */
export interface IndexedRegions {
  byId: ReadonlyMap<string, RegionView>;
  index: RowIndex;
}

/** Derives the arrange view's regions from the native list: reads each region once
    (`viewOf`), sorts every row's regions by start (regions starting together in list
    order, so the later one lies on top) and notes each row's longest region.

    A list made by a delta from the list last seen updates only what the delta names and
    sorts again only the rows it touched; a whole list, another row order or a list that
    does not follow the last one is derived from scratch. */
export class RegionIndexer {
  /** The regions of the list last derived. */
  private list: readonly Region[] | null = null;
  private rowIds: readonly string[] = [];
  private rowOf = new Map<string, number>();
  /** A number per region of the list that orders them as the list does. */
  private readonly rank = new Map<string, number>();
  private nextRank = 0;
  private readonly byId = new Map<string, RegionView>();
  private rows: RowRegions[] = [];
  /** False while the list repeats an id: then only a derivation from scratch is right. */
  private idsUnique = true;
  private last: IndexedRegions | null = null;

  constructor(private readonly viewOf: (region: Region) => RegionView | null) {}

  update(list: RegionList, rowIds: readonly string[]): IndexedRegions {
    if (this.last && list.regions === this.list && sameIds(rowIds, this.rowIds)) return this.last;
    const followsLast = this.idsUnique && sameIds(rowIds, this.rowIds) && list.change !== undefined && list.change.from === this.list;
    if (!followsLast || !this.applyChange(list.change!, list.regions)) this.rebuild(list.regions, rowIds);
    this.list = list.regions;
    return (this.last = { byId: new MapView(this.byId), index: { rows: this.rows } });
  }

  /** The rows as they would be with `changed` regions (by id) in place of the listed ones;
      ids not in the list are left out. The index itself does not change. */
  overlay(changed: ReadonlyMap<string, RegionView>): RowIndex {
    if (!this.idsUnique && this.list) {
      // Repeated ids: every listed region takes the change, as the list order has them.
      const views = this.list.flatMap((region) => this.viewOf(region) ?? []).map((view) => changed.get(view.id) ?? view);
      return indexFromScratch(views, this.rowOf, this.rowIds.length);
    }
    const edits = new RowEdits();
    for (const [id, view] of changed) {
      const before = this.byId.get(id);
      if (!before) continue;
      edits.remove(this.rowOf.get(before.trackId), before);
      edits.add(this.rowOf.get(view.trackId), view);
    }
    return { rows: edits.applyTo(this.rows, this.byRank) };
  }

  private readonly byRank = (a: RegionView, b: RegionView) => a.startTicks - b.startTicks || this.rank.get(a.id)! - this.rank.get(b.id)!;

  private rebuild(regions: readonly Region[], rowIds: readonly string[]): void {
    this.rowIds = rowIds;
    this.rowOf = new Map(rowIds.map((id, i) => [id, i]));
    this.rank.clear();
    this.byId.clear();
    const views: RegionView[] = [];
    regions.forEach((region, i) => {
      this.rank.set(region.id, i);
      const view = this.viewOf(region);
      if (!view) return;
      views.push(view);
      this.byId.set(view.id, view);
    });
    this.idsUnique = this.rank.size === regions.length;
    this.nextRank = regions.length;
    this.rows = indexFromScratch(views, this.rowOf, rowIds.length).rows;
  }

  /** Follows a delta; false when it cannot (the list was reordered in a way the ranks do
      not follow), and then nothing has changed. */
  private applyChange(change: RegionListChange, regions: readonly Region[]): boolean {
    if (change.reordered && !this.rankAnew(change, regions)) return false;
    const edits = new RowEdits();
    for (const id of change.removed) {
      const before = this.byId.get(id);
      if (before) edits.remove(this.rowOf.get(before.trackId), before);
      this.byId.delete(id);
      // A reordering delta has ranked its regions already, a removed and upserted one too.
      if (!change.reordered) this.rank.delete(id);
    }
    for (const region of change.upserts) {
      const before = this.byId.get(region.id);
      if (before) edits.remove(this.rowOf.get(before.trackId), before);
      if (!this.rank.has(region.id)) this.rank.set(region.id, this.nextRank++);
      const view = this.viewOf(region);
      if (view) {
        this.byId.set(view.id, view);
        edits.add(this.rowOf.get(view.trackId), view);
      } else this.byId.delete(region.id);
    }
    this.rows = edits.applyTo(this.rows, this.byRank);
    return true;
  }

  /** Ranks the upserted regions where the new order puts them, between the regions the
      delta did not touch; those must keep their order (a walk through both lists, no
      lookups but the delta's ids). */
  private rankAnew(change: RegionListChange, regions: readonly Region[]): boolean {
    const touched = new Set<string>(change.removed);
    for (const region of change.upserts) touched.add(region.id);
    const ranks = new Map<string, number>();
    let before = 0;
    /** The untouched region met last, whose rank is looked up only when needed. */
    let previous: Region | null = null;
    let waiting: string[] = [];
    const rankOf = (region: Region | null) => (region === null ? Number.NEGATIVE_INFINITY : this.rank.get(region.id));
    const place = (next: number) => {
      const previousRank = rankOf(previous);
      if (previousRank === undefined) return false;
      const low = previousRank === Number.NEGATIVE_INFINITY ? next - waiting.length - 1 : previousRank;
      const step = (next - low) / (waiting.length + 1);
      let below = low;
      for (let i = 0; i < waiting.length; ++i) {
        // Ranks run out of precision after many insertions at one place: start afresh.
        const rank = low + step * (i + 1);
        if (!(rank > below && rank < next)) return false;
        ranks.set(waiting[i], (below = rank));
      }
      waiting = [];
      return true;
    };
    for (const region of regions) {
      if (touched.has(region.id)) {
        waiting.push(region.id);
        continue;
      }
      while (before < change.from.length && touched.has(change.from[before].id)) ++before;
      if (change.from[before] !== region) return false;
      ++before;
      if (waiting.length > 0) {
        const rank = this.rank.get(region.id);
        if (rank === undefined || !place(rank)) return false;
      }
      previous = region;
    }
    while (before < change.from.length && touched.has(change.from[before].id)) ++before;
    if (before !== change.from.length) return false;
    const previousRank = rankOf(previous);
    if (previousRank === undefined) return false;
    const last = Math.max(previousRank, this.nextRank);
    if (!place(last + waiting.length + 1)) return false;
    this.nextRank = last + ranks.size + 2;
    for (const id of change.removed) this.rank.delete(id);
    for (const [id, rank] of ranks) this.rank.set(id, rank);
    return true;
  }
}

/** The changes to some rows: regions that leave them and regions that join them. */
class RowEdits {
  private readonly edits = new Map<number, { leaving: Set<RegionView>; joining: Set<RegionView> }>();

  remove(row: number | undefined, view: RegionView): void {
    if (row === undefined) return;
    const edit = this.at(row);
    // A region upserted twice in one delta leaves again before it ever joined.
    if (!edit.joining.delete(view)) edit.leaving.add(view);
  }

  add(row: number | undefined, view: RegionView): void {
    if (row !== undefined) this.at(row).joining.add(view);
  }

  /** New rows where there were edits, the same row objects elsewhere. */
  applyTo(rows: readonly RowRegions[], order: (a: RegionView, b: RegionView) => number): RowRegions[] {
    if (this.edits.size === 0) return rows as RowRegions[];
    const next = rows.slice();
    for (const [row, { leaving, joining }] of this.edits) {
      const regions = rows[row].regions.filter((view) => !leaving.has(view)).concat([...joining]).sort(order);
      next[row] = { regions, longestTicks: longestOf(regions) };
    }
    return next;
  }

  private at(row: number) {
    let edit = this.edits.get(row);
    if (!edit) this.edits.set(row, (edit = { leaving: new Set(), joining: new Set() }));
    return edit;
  }
}

/** Rows from regions in list order: a stable sort keeps that order among regions that
    start together. */
export function indexFromScratch(views: readonly RegionView[], rowOf: ReadonlyMap<string, number>, rowCount: number): RowIndex {
  const rows: RowRegions[] = Array.from({ length: rowCount }, () => ({ regions: [], longestTicks: 0 }));
  for (const view of views) {
    const row = rowOf.get(view.trackId);
    if (row !== undefined) rows[row].regions.push(view);
  }
  for (const row of rows) {
    row.regions.sort((a, b) => a.startTicks - b.startTicks);
    row.longestTicks = longestOf(row.regions);
  }
  return { rows };
}

function longestOf(regions: readonly RegionView[]): number {
  let longest = 0;
  for (const region of regions) longest = Math.max(longest, region.endTicks - region.startTicks);
  return longest;
}

function sameIds(a: readonly string[], b: readonly string[]): boolean {
  return a === b || (a.length === b.length && a.every((id, i) => id === b[i]));
}

/** A read-only window on a map that a signal can hand out as a new value each time the
    map changes. */
class MapView<K, V> implements ReadonlyMap<K, V> {
  constructor(private readonly map: ReadonlyMap<K, V>) {}
  get size() {
    return this.map.size;
  }
  get(key: K) {
    return this.map.get(key);
  }
  has(key: K) {
    return this.map.has(key);
  }
  forEach(callback: (value: V, key: K, map: ReadonlyMap<K, V>) => void) {
    this.map.forEach((value, key) => callback(value, key, this));
  }
  entries() {
    return this.map.entries();
  }
  keys() {
    return this.map.keys();
  }
  values() {
    return this.map.values();
  }
  [Symbol.iterator]() {
    return this.map[Symbol.iterator]();
  }
}
