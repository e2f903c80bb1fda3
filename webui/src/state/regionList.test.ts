import { describe, expect, it } from "vitest";
import { applyRegionListPayload, emptyRegionList, RegionList } from "./regionList";

const r = (id: string, v = 0) => ({ id, v });
const ids = (list: RegionList) => list.regions.map((x) => `${x.id}${x.v ? "=" + x.v : ""}`).join(",");

describe("applyRegionListPayload", () => {
  // Each row applies its pushes in turn, starting from an empty list.
  const table: { name: string; pushes: unknown[]; kinds: string[]; seq: number; list: string }[] = [
    { name: "a full list", pushes: [{ seq: 1, full: [r("a"), r("b")] }], kinds: ["applied"], seq: 1, list: "a,b" },
    {
      name: "an upsert changes in place and a new region joins at the end",
      pushes: [{ seq: 1, full: [r("a"), r("b")] }, { seq: 2, base: 1, upserts: [r("a", 7), r("c")], removed: [] }],
      kinds: ["applied", "applied"], seq: 2, list: "a=7,b,c",
    },
    {
      // Deltas that only change regions keep every place, so the ones after them still
      // find their regions; a new region after them joins at the end.
      name: "changes in place, one after another, then a new region",
      pushes: [
        { seq: 1, full: [r("a"), r("b"), r("c")] },
        { seq: 2, base: 1, upserts: [r("b", 1)], removed: [] },
        { seq: 3, base: 2, upserts: [r("c", 2), r("a", 3)], removed: [] },
        { seq: 4, base: 3, upserts: [r("b", 4), r("d")], removed: [] },
        { seq: 5, base: 4, upserts: [r("d", 5)], removed: ["a"] },
        { seq: 6, base: 5, upserts: [r("c", 6)], removed: [] },
      ],
      kinds: ["applied", "applied", "applied", "applied", "applied", "applied"], seq: 6, list: "b=4,c=6,d=5",
    },
    {
      name: "removed ids leave",
      pushes: [{ seq: 1, full: [r("a"), r("b"), r("c")] }, { seq: 2, base: 1, upserts: [], removed: ["b"] }],
      kinds: ["applied", "applied"], seq: 2, list: "a,c",
    },
    {
      name: "an order places every region",
      pushes: [{ seq: 1, full: [r("a"), r("b")] }, { seq: 2, base: 1, upserts: [r("c")], removed: [], order: ["c", "b", "a"] }],
      kinds: ["applied", "applied"], seq: 2, list: "c,b,a",
    },
    {
      name: "a delta on another base is a gap and changes nothing",
      pushes: [{ seq: 1, full: [r("a")] }, { seq: 3, base: 2, upserts: [r("z")], removed: [] }],
      kinds: ["applied", "gap"], seq: 1, list: "a",
    },
    {
      name: "a delta before any full list is a gap",
      pushes: [{ seq: 2, base: 1, upserts: [r("a")], removed: [] }],
      kinds: ["gap"], seq: 0, list: "",
    },
    {
      name: "an order naming an unknown region is a gap",
      pushes: [{ seq: 1, full: [r("a")] }, { seq: 2, base: 1, upserts: [], removed: [], order: ["a", "x"] }],
      kinds: ["applied", "gap"], seq: 1, list: "a",
    },
    {
      // Named twice, "a" would stand in for "b", which the list would lose.
      name: "an order naming a region twice is a gap",
      pushes: [{ seq: 1, full: [r("a"), r("b")] }, { seq: 2, base: 1, upserts: [], removed: [], order: ["a", "a"] }],
      kinds: ["applied", "gap"], seq: 1, list: "a,b",
    },
    {
      name: "an order leaving out a kept region is a gap",
      pushes: [{ seq: 1, full: [r("a"), r("b")] }, { seq: 2, base: 1, upserts: [r("c")], removed: [], order: ["c", "a"] }],
      kinds: ["applied", "gap"], seq: 1, list: "a,b",
    },
    {
      name: "an order naming a removed region is a gap",
      pushes: [{ seq: 1, full: [r("a"), r("b")] }, { seq: 2, base: 1, upserts: [], removed: ["b"], order: ["b"] }],
      kinds: ["applied", "gap"], seq: 1, list: "a,b",
    },
    {
      name: "a region removed and upserted again takes its place in the order",
      pushes: [
        { seq: 1, full: [r("a"), r("b"), r("c")] },
        { seq: 2, base: 1, upserts: [r("b", 4)], removed: ["b", "zz"], order: ["b", "c", "a"] },
        { seq: 3, base: 2, upserts: [r("a", 5)], removed: [] },
      ],
      kinds: ["applied", "applied", "applied"], seq: 3, list: "b=4,c,a=5",
    },
    {
      name: "a repeated payload is ignored",
      pushes: [{ seq: 1, full: [r("a")] }, { seq: 2, base: 1, upserts: [r("b")], removed: [] }, { seq: 2, base: 1, upserts: [r("b")], removed: [] }],
      kinds: ["applied", "applied", "ignored"], seq: 2, list: "a,b",
    },
    {
      name: "a full list after a gap starts over",
      pushes: [{ seq: 1, full: [r("a")] }, { seq: 5, base: 4, upserts: [], removed: ["a"] }, { seq: 6, full: [r("q")] }],
      kinds: ["applied", "gap", "applied"], seq: 6, list: "q",
    },
    {
      name: "malformed payloads are ignored",
      pushes: [{ seq: 1, full: [r("a")] }, [], { full: [] }, { seq: 2, base: 1 }, { seq: 2, full: [{ name: "no id" }] }],
      kinds: ["applied", "ignored", "ignored", "ignored", "ignored"], seq: 1, list: "a",
    },
  ];

  it.each(table)("$name", ({ pushes, kinds, seq, list }) => {
    let current = emptyRegionList;
    const seen: string[] = [];
    for (const push of pushes) {
      const update = applyRegionListPayload(current, push);
      seen.push(update.kind);
      current = update.list;
    }
    expect(seen).toEqual(kinds);
    expect(current.seq).toBe(seq);
    expect(ids(current)).toBe(list);
  });

  it("leaves the list it was given untouched", () => {
    const before = { seq: 1, regions: [r("a"), r("b")] };
    applyRegionListPayload(before, { seq: 2, base: 1, upserts: [r("a", 9)], removed: ["b"] });
    const changed = applyRegionListPayload(before, { seq: 2, base: 1, upserts: [r("b", 9)], removed: [] });
    expect(ids(before)).toBe("a,b");
    // The regions a delta did not name stay the same objects.
    expect(changed.list.regions[0]).toBe(before.regions[0]);
  });
});
