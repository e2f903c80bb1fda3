import { describe, expect, it } from "vitest";
import { TempoMap } from "../time/timeline";
import { followPlayhead, indexRegionsByRow, visibleRegionRects, rowIndexAt, ticksToX, xToTicks, zoomHorizontally, zoomVertically, type TimelineView } from "./geometry";
import { audioRegion, row } from "./testRegions";

// 120 bpm for the first two bars (0..7680 ticks = 4 s), then 60 bpm.
const changing = new TempoMap([{ startTicks: 0, bpm: 120 }, { startTicks: 7680, bpm: 60 }]);
const constant = TempoMap.constant(120);
const view: TimelineView = { pxPerMs: 0.1, scrollMs: 0, laneHeight: 50, scrollY: 0 };

describe("timeline positions and pixels", () => {
  it.each([
    { name: "bar 2 at 120 bpm", map: constant, ticks: 3840, x: 200 },
    { name: "the tempo change", map: changing, ticks: 7680, x: 400 },
    { name: "a beat after the change lasts 1 s", map: changing, ticks: 7680 + 960, x: 500 },
    { name: "scrolled by 1 s", map: constant, ticks: 3840, x: 100, scrollMs: 1000 },
  ])("$name", ({ map, ticks, x, scrollMs }) => {
    const v = { ...view, scrollMs: scrollMs ?? 0 };
    expect(ticksToX(map, v, ticks)).toBeCloseTo(x, 9);
    expect(xToTicks(map, v, x)).toBeCloseTo(ticks, 6);
  });

  it("never reads a position before the timeline's start", () => {
    expect(xToTicks(constant, { ...view, scrollMs: 500 }, -1000)).toBe(0);
  });
});

describe("zoom and scroll", () => {
  it("keeps the time under the anchor where it is", () => {
    const before = { ...view, scrollMs: 2000 };
    const after = zoomHorizontally(before, 2, 300);
    expect(after.pxPerMs).toBe(0.2);
    expect(xToTicks(constant, after, 300)).toBeCloseTo(xToTicks(constant, before, 300), 6);
  });

  it.each([
    { factor: 1e6, pxPerMs: 2 },
    { factor: 1e-6, pxPerMs: 0.002 },
  ])("stops at its limits (factor $factor)", ({ factor, pxPerMs }) => {
    expect(zoomHorizontally(view, factor, 0).pxPerMs).toBe(pxPerMs);
  });

  it("zooms lanes around the anchor row", () => {
    const after = zoomVertically({ ...view, scrollY: 100 }, 2, 50);
    expect(after.laneHeight).toBe(100);
    expect(rowIndexAt(after, 50, 10)).toBe(rowIndexAt({ ...view, scrollY: 100 }, 50, 10));
  });

  it.each([
    { name: "on screen: unchanged", ms: 5000, scrollMs: 0 },
    { name: "past the right edge: pages on", ms: 12000, scrollMs: 12000 - 50 / 0.1 },
    { name: "before the left edge: jumps back", ms: 100, scrollMs: 0, from: 8000 },
  ])("follow playback $name", ({ ms, scrollMs, from }) => {
    expect(followPlayhead({ ...view, scrollMs: from ?? 0 }, ms, 1000).scrollMs).toBeCloseTo(scrollMs, 6);
  });
});

describe("rows and region rectangles", () => {
  it.each([
    { y: 0, index: 0 },
    { y: 49, index: 0 },
    { y: 50, index: 1 },
    { y: 500, index: 3 },
    { y: -10, index: 0 },
  ])("y $y is row $index of 3", ({ y, index }) => {
    expect(rowIndexAt(view, y, 3)).toBe(index);
  });

  it("places regions on their rows and leaves out tracks without a row", () => {
    const rows = [row("1"), row("2")];
    const index = indexRegionsByRow([audioRegion("a", "2", 1920, 3840), audioRegion("b", "7", 0, 960)], rows);
    const rects = visibleRegionRects(index, constant, view, 1000, 1000);
    expect(rects).toHaveLength(1);
    expect(rects[0]).toMatchObject({ row: 1, x: 100, w: 100, y: 51, h: 48 });
  });
});

describe("the regions on screen", () => {
  // Three rows of 50 px; 1 s = 100 px; the view shows 2..5 s and rows 1 and 2.
  const rows = [row("1"), row("2"), row("3")];
  const seconds = (s: number) => s * 1920;
  const regions = [
    audioRegion("long", "2", seconds(0), seconds(10)),
    audioRegion("before", "2", seconds(0), seconds(1.5)),
    audioRegion("inside", "2", seconds(3), seconds(4)),
    audioRegion("after", "2", seconds(6), seconds(7)),
    audioRegion("otherRow", "3", seconds(4.5), seconds(8)),
    audioRegion("hiddenRow", "1", seconds(3), seconds(4)),
    audioRegion("noRow", "9", seconds(3), seconds(4)),
  ];
  const shown = { ...view, scrollMs: 2000, scrollY: 50 };

  it("are those reaching into the visible time on the visible rows", () => {
    const visible = visibleRegionRects(indexRegionsByRow(regions, rows), constant, shown, 300, 100);
    expect(visible.map((r) => [r.region.id, r.row, r.x, r.y, r.w])).toEqual([
      ["long", 1, -200, 1, 1000],
      ["inside", 1, 100, 1, 100],
      ["otherRow", 2, 250, 51, 350],
    ]);
  });
});
