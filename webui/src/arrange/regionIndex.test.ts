import { describe, expect, it } from "vitest";
import { applyRegionListPayload, emptyRegionList, type RegionList } from "../state/regionList";
import type { Region } from "../state/types";
import { regionViewOf, type RegionView } from "./model";
import { indexFromScratch, RegionIndexer } from "./regionIndex";

/** A native region on track `track` from `start` for `length` ticks. */
const r = (id: string, track: number, start: number, length = 960, extra: Record<string, unknown> = {}): Region => ({
  id, trackId: track, start: { ticks: start, millis: start / 2 }, end: { ticks: start + length, millis: (start + length) / 2 }, ...extra,
});

// Two regions of track 1 start together, so the list order decides which lies on top.
const base = [r("a", 1, 0), r("b", 1, 960), r("c", 1, 960, 1920), r("d", 2, 0), r("e", 2, 1920), r("f", 3, 0, 480)];
const rowIds = ["1", "2", "3"];

/** The views of a list read once each, as the arrange view reads them. */
function reader() {
  const read = new WeakMap<object, RegionView | null>();
  return (region: Region) => {
    let view = read.get(region);
    if (view === undefined) read.set(region, (view = regionViewOf(region)));
    return view;
  };
}

/** What a derivation from scratch gives for a list: rows and the readable regions by id. */
function fromScratch(list: RegionList, ids: readonly string[], viewOf: (region: Region) => RegionView | null) {
  const views = list.regions.flatMap((region) => viewOf(region) ?? []);
  return { rows: indexFromScratch(views, new Map(ids.map((id, i) => [id, i])), ids.length).rows, byId: new Map(views.map((v) => [v.id, v])) };
}

const idsOf = (rows: { regions: RegionView[]; longestTicks: number }[]) => rows.map((row) => `${row.regions.map((v) => v.id).join(",")}/${row.longestTicks}`);

describe("the arrange view's regions follow region-list deltas", () => {
  // Each case applies its deltas in turn on top of `base` (seq 1); after every one the
  // derivation equals one made from scratch. `rows` is the result after the last delta.
  const table: { name: string; deltas: Record<string, unknown>[]; rows: string[]; ids?: string[] }[] = [
    { name: "a region moves within its track", deltas: [{ upserts: [r("a", 1, 2880)] }], rows: ["b,c,a/1920", "d,e/960", "f/480"] },
    { name: "a region moves to another track", deltas: [{ upserts: [r("c", 2, 0, 1920)] }], rows: ["a,b/960", "c,d,e/1920", "f/480"] },
    { name: "the longest region shrinks", deltas: [{ upserts: [r("c", 1, 960, 100)] }], rows: ["a,b,c/960", "d,e/960", "f/480"] },
    {
      name: "a new region joins at the end of the list, so it lies on top of one starting with it",
      deltas: [{ upserts: [r("g", 1, 960)] }],
      rows: ["a,b,c,g/1920", "d,e/960", "f/480"],
    },
    {
      name: "a region is deleted (the order names the rest)",
      deltas: [{ removed: ["b"], order: ["a", "c", "d", "e", "f"] }],
      rows: ["a,c/1920", "d,e/960", "f/480"],
    },
    {
      name: "a split: the left half upserted, the right half placed between the listed regions",
      deltas: [{ upserts: [r("a", 1, 0, 480), r("a2", 1, 960, 480)], order: ["a", "a2", "b", "c", "d", "e", "f"] }],
      rows: ["a,a2,b,c/1920", "d,e/960", "f/480"],
    },
    {
      name: "a new region placed first in the order, before every listed one",
      deltas: [{ upserts: [r("z", 1, 960)], order: ["z", "a", "b", "c", "d", "e", "f"] }],
      rows: ["a,z,b,c/1920", "d,e/960", "f/480"],
    },
    {
      name: "an order that swaps untouched regions",
      deltas: [{ order: ["a", "c", "b", "d", "e", "f"] }],
      rows: ["a,c,b/1920", "d,e/960", "f/480"],
    },
    {
      name: "a region removed and upserted in one delta goes to the end of the list",
      deltas: [{ upserts: [r("b", 1, 960)], removed: ["b"] }],
      rows: ["a,c,b/1920", "d,e/960", "f/480"],
    },
    {
      name: "a region upserted twice in one delta: the last one counts",
      deltas: [{ upserts: [r("d", 3, 0), r("d", 1, 5000, 50)] }],
      rows: ["a,b,c,d/1920", "e/960", "f/480"],
    },
    {
      name: "a region that cannot be read leaves, and comes back in its old place",
      deltas: [{ upserts: [{ id: "b", trackId: 1 }] }, { upserts: [r("b", 1, 960)] }],
      rows: ["a,b,c/1920", "d,e/960", "f/480"],
    },
    {
      name: "regions on a track without a row are kept by id but drawn nowhere",
      deltas: [{ upserts: [r("e", 9, 0)] }, { upserts: [r("e", 2, 0)] }],
      rows: ["a,b,c/1920", "d,e/960", "f/480"],
    },
    {
      name: "a full list between deltas",
      deltas: [{ full: [r("x", 3, 0), r("y", 3, 0)] }, { upserts: [r("x", 3, 10)] }],
      rows: ["/0", "/0", "y,x/960"],
    },
    {
      // Each new region goes between "b" and the one placed before it: more places than a
      // number can tell apart between two others.
      name: "many regions placed one after another at the same place",
      deltas: Array.from({ length: 70 }, (_, i) => ({
        upserts: [r(`n${i}`, 1, 960)],
        order: ["a", "b", ...Array.from({ length: i + 1 }, (_, k) => `n${i - k}`), "c", "d", "e", "f"],
      })),
      rows: [`a,b,${Array.from({ length: 70 }, (_, k) => `n${69 - k}`).join(",")},c/1920`, "d,e/960", "f/480"],
    },
  ];

  it.each(table)("$name", ({ deltas, rows }) => {
    const viewOf = reader();
    const indexer = new RegionIndexer(viewOf);
    let list = applyRegionListPayload(emptyRegionList, { seq: 1, full: base }).list;
    indexer.update(list, rowIds);
    for (const delta of deltas) {
      const payload = delta.full ? { seq: list.seq + 1, ...delta } : { seq: list.seq + 1, base: list.seq, upserts: [], removed: [], ...delta };
      const update = applyRegionListPayload(list, payload);
      expect(update.kind).toBe("applied");
      list = update.list;
      const derived = indexer.update(list, rowIds);
      const expected = fromScratch(list, rowIds, viewOf);
      expect(derived.index.rows).toEqual(expected.rows);
      expect(new Map(derived.byId)).toEqual(expected.byId);
    }
    expect(idsOf(indexer.update(list, rowIds).index.rows)).toEqual(rows);
  });

  it("keeps the rows a delta did not touch and derives anew when the rows change", () => {
    const indexer = new RegionIndexer(reader());
    const list = applyRegionListPayload(emptyRegionList, { seq: 1, full: base }).list;
    const before = indexer.update(list, rowIds).index.rows;
    const moved = applyRegionListPayload(list, { seq: 2, base: 1, upserts: [r("d", 2, 4000)], removed: [] }).list;
    const after = indexer.update(moved, rowIds).index.rows;
    expect(after[0]).toBe(before[0]);
    expect(after[2]).toBe(before[2]);
    expect(after[1]).not.toBe(before[1]);

    expect(idsOf(indexer.update(moved, ["3", "1"]).index.rows)).toEqual(["f/480", "a,b,c/1920"]);
  });

  it("shows a drag's preview without changing the index", () => {
    const viewOf = reader();
    const indexer = new RegionIndexer(viewOf);
    const list = applyRegionListPayload(emptyRegionList, { seq: 1, full: base }).list;
    const { byId, index } = indexer.update(list, rowIds);
    const preview = new Map([
      ["b", { ...byId.get("b")!, trackId: "3", startTicks: 0 }],
      ["a", { ...byId.get("a")!, startTicks: 960 }],
      ["gone", { ...byId.get("a")!, id: "gone" }],
    ]);
    const shown = list.regions.flatMap((region) => viewOf(region) ?? []).map((v) => preview.get(v.id) ?? v);
    expect(indexer.overlay(preview)).toEqual(indexFromScratch(shown, new Map(rowIds.map((id, i) => [id, i])), rowIds.length));
    expect(idsOf(indexer.update(list, rowIds).index.rows)).toEqual(idsOf(index.rows));
  });

  it("follows a list that repeats an id as a derivation from scratch does", () => {
    const viewOf = reader();
    const indexer = new RegionIndexer(viewOf);
    let list: RegionList = { seq: 1, regions: [r("a", 1, 0), r("a", 1, 960), r("b", 1, 0)], whole: true };
    indexer.update(list, rowIds);
    list = applyRegionListPayload(list, { seq: 2, base: 1, upserts: [r("b", 1, 960)], removed: [] }).list;
    expect(indexer.update(list, rowIds).index.rows).toEqual(fromScratch(list, rowIds, viewOf).rows);
  });
});
