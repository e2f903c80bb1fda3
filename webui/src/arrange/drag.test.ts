import { describe, expect, it } from "vitest";
import { TempoMap } from "../time/timeline";
import { fadeLengthAt, moveCommands, movePlacements, regionsToSplit, trimEndTo, trimStartTo, type DragFrame } from "./drag";
import { audioRegion, row } from "./testRegions";

const rows = [row("1"), row("2"), row("3")];
const view = { pxPerMs: 0.1, scrollMs: 0, laneHeight: 50, scrollY: 0 };
const frame = (snap: DragFrame["snap"], map = TempoMap.constant(120)): DragFrame => ({ map, view, snap, rows });
// 120 bpm for two bars (4 s), then 60 bpm: a beat after bar 3 is 1 s = 100 px.
const changing = new TempoMap([{ startTicks: 0, bpm: 120 }, { startTicks: 7680, bpm: 60 }]);

describe("moving regions", () => {
  const a = audioRegion("a", "1", 0, 1920);
  const b = audioRegion("b", "2", 960, 2880);

  it.each([
    { name: "snapped to the bar under the pointer", dx: 350, rowDelta: 0, snap: "bar" as const, a: [7680, "1"], b: [8640, "2"] },
    { name: "to the beat, one row down", dx: 120, rowDelta: 1, snap: "beat" as const, a: [1920, "2"], b: [2880, "3"] },
    { name: "no further down than the last row", dx: 0, rowDelta: 5, snap: "off" as const, a: [0, "2"], b: [960, "3"] },
    { name: "not before the timeline's start", dx: -500, rowDelta: -1, snap: "off" as const, a: [0, "1"], b: [960, "2"] },
  ])("$name", ({ dx, rowDelta, snap, a: [aStart, aTrack], b: [bStart, bTrack] }) => {
    const placed = movePlacements([a, b], a, dx, rowDelta, frame(snap));
    expect(placed.map((p) => [p.startTicks, p.trackId])).toEqual([[aStart, aTrack], [bStart, bTrack]]);
    expect(placed.map((p) => p.endTicks - p.startTicks)).toEqual([1920, 1920]);
  });

  it("moves by the same ticks under a tempo change, so musical lengths stay", () => {
    // Pointer moves 4.5 s = 450 px: bar 3 plus half a beat at 60 bpm; snapped to the beat.
    const placed = movePlacements([a], a, 450, 0, frame("beat", changing));
    expect(placed[0].startTicks).toBe(7680 + 960);
    expect(placed[0].endTicks).toBe(7680 + 960 + 1920);
  });

  it("sends moves along a track as one batch and moves across tracks one by one", () => {
    const before = new Map([a, b].map((r) => [r.id, r]));
    const commands = moveCommands(
      [
        { regionId: "a", fromTrackId: "1", trackId: "1", startTicks: 3840, endTicks: 5760 },
        { regionId: "b", fromTrackId: "2", trackId: "3", startTicks: 960, endTicks: 2880 },
        { regionId: "c", fromTrackId: "1", trackId: "1", startTicks: 0, endTicks: 10 },
      ],
      new Map([...before, ["c", audioRegion("c", "1", 0, 10)]]),
    );
    expect(commands.batch).toEqual([{ regionId: "a", startTicks: 3840, endTicks: 5760 }]);
    expect(commands.transfers).toEqual([{ regionId: "b", newTrackId: "3", startTicks: 960, endTicks: 2880 }]);
  });
});

describe("trimming", () => {
  // 2 s into a 10 s file; the region covers 1 s..3 s of the timeline (1920..5760 ticks).
  const region = audioRegion("r", "1", 1920, 5760, { offsetMillis: 2000, clipDurationMillis: 10000 });

  it.each([
    { name: "start to the beat under x moves the source offset", x: 200, snap: "beat" as const, start: 3840, offset: 3000 },
    { name: "start no earlier than the timeline's start", x: 0, snap: "off" as const, start: 0, offset: 1000 },
    { name: "start no earlier than the source's start", x: 0, snap: "off" as const, start: 960, offset: 0, offsetMillis: 500 },
    { name: "start no later than just before the end", x: 900, snap: "off" as const, start: 5760 - 60, offset: 2000 + 1968.75 },
  ])("$name", ({ x, snap, start, offset, offsetMillis }) => {
    const trimmed = trimStartTo({ ...region, offsetMillis: offsetMillis ?? region.offsetMillis }, x, frame(snap));
    expect(trimmed.startTicks).toBeCloseTo(start, 6);
    expect(trimmed.clipStartOffsetMillis).toBeCloseTo(offset, 6);
  });

  it("keeps a MIDI region's notes where they are", () => {
    expect(trimStartTo({ ...region, notes: [] }, 0, frame("off")).clipStartOffsetMillis).toBeNull();
  });

  it.each([
    { name: "end to the bar under x", x: 380, snap: "bar" as const, region, end: 7680 },
    { name: "end no later than the source's end", x: 5000, snap: "off" as const, region, end: 1920 + 8000 * 1.92 },
    { name: "a looping region may run on", x: 5000, snap: "off" as const, region: { ...region, loopEnabled: true }, end: 96000 },
    { name: "end no earlier than just after the start", x: 0, snap: "bar" as const, region, end: 1920 + 60 },
  ])("$name", ({ x, snap, region: r, end }) => {
    expect(trimEndTo(r, x, frame(snap))).toBeCloseTo(end, 6);
  });
});

describe("fade handles", () => {
  const region = audioRegion("r", "1", 1920, 5760, { fadeOutMillis: 500 });
  it.each([
    { which: "in" as const, x: 130, ms: 300 },
    { which: "in" as const, x: 50, ms: 0 },
    { which: "in" as const, x: 900, ms: 1500 },
    { which: "out" as const, x: 250, ms: 500 },
    { which: "out" as const, x: 400, ms: 0 },
  ])("fade-$which at x $x is $ms ms", ({ which, x, ms }) => {
    expect(fadeLengthAt(region, which, x, frame("bar"))).toBe(ms);
  });
});

it("splits only regions that hold the point inside", () => {
  const regions = [audioRegion("a", "1", 0, 960), audioRegion("b", "1", 960, 1920), audioRegion("c", "2", 0, 3840)];
  expect(regionsToSplit(regions, 960).map((r) => r.id)).toEqual(["c"]);
  expect(regionsToSplit(regions, 500).map((r) => r.id)).toEqual(["a", "c"]);
});
