import { describe, expect, it } from "vitest";
import type { RegionRect } from "./geometry";
import { pruneSelection, selectInBox, selectOnClick, selectOnPress } from "./selection";
import { audioRegion } from "./testRegions";

const set = (...ids: string[]) => new Set(ids);
const sorted = (s: Set<string>) => [...s].sort();

describe("selecting by pointer", () => {
  it.each([
    { name: "a press selects only the region", before: ["a", "b"], id: "c", shift: false, after: ["c"] },
    { name: "a press on a selected region keeps the group", before: ["a", "b"], id: "a", shift: false, after: ["a", "b"] },
    { name: "shift adds", before: ["a"], id: "b", shift: true, after: ["a", "b"] },
    { name: "shift removes", before: ["a", "b"], id: "a", shift: true, after: ["b"] },
  ])("$name", ({ before, id, shift, after }) => {
    expect(sorted(selectOnPress(set(...before), id, shift))).toEqual(after);
  });

  it("a plain click on one of a group selects just it", () => {
    expect(sorted(selectOnClick(set("a", "b"), "a", false))).toEqual(["a"]);
  });
});

describe("rubber band", () => {
  const rect = (id: string, x: number, y: number): RegionRect => ({ region: audioRegion(id, "1", 0, 1), row: 0, x, y, w: 50, h: 40 });
  const rects = [rect("a", 0, 0), rect("b", 100, 0), rect("c", 0, 50)];

  it.each([
    { name: "touching one", box: { x0: 10, y0: 10, x1: 20, y1: 20 }, base: [], after: ["a"] },
    { name: "drawn up and to the left", box: { x0: 120, y0: 60, x1: 40, y1: 30 }, base: [], after: ["a", "b", "c"] },
    { name: "added to a shift selection", box: { x0: 110, y0: 0, x1: 120, y1: 5 }, base: ["c"], after: ["b", "c"] },
    { name: "over nothing", box: { x0: 60, y0: 0, x1: 90, y1: 40 }, base: [], after: [] },
  ])("$name", ({ box, base, after }) => {
    expect(sorted(selectInBox(rects, box, set(...base)))).toEqual(after);
  });
});

it("drops regions that left the list, and keeps the same set when none did", () => {
  const selected = set("a", "b");
  expect(sorted(pruneSelection(selected, (id) => ["b", "c"].includes(id)))).toEqual(["b"]);
  expect(pruneSelection(selected, (id) => ["a", "b"].includes(id))).toBe(selected);
});
