import { describe, expect, it } from "vitest";
import { TempoMap } from "../time/timeline";
import type { RegionRect } from "./geometry";
import { layoutMiniNotes, MiniNotePainter } from "./miniNotes";
import type { MiniNote, RegionView } from "./model";

const note = (pitch: number, startTicks: number, durationTicks: number, muted = false): MiniNote => ({ pitch, startTicks, durationTicks, muted });

/** One pixel per tick from the region's left edge. */
const tickPerPixel = (ticks: number) => ticks;

describe("the mini notes of a region", () => {
  // Pitches 60..72 fill a region 100 px wide and 30 px tall: rows of 2 px, pitch 72 at y 2.
  it.each([
    {
      name: "notes of one pitch that overlap or touch make one bar",
      notes: [note(60, 0, 10), note(72, 0, 5), note(60, 5, 10), note(60, 15, 5)],
      loud: [
        { x: 0, y: 26, w: 20, h: 1 },
        { x: 0, y: 2, w: 5, h: 1 },
      ],
      quiet: [],
    },
    {
      name: "a gap keeps two bars; another pitch and the muted notes are apart",
      notes: [note(60, 0, 10), note(60, 12, 4), note(72, 2, 4), note(60, 4, 10, true)],
      loud: [
        { x: 0, y: 26, w: 10, h: 1 },
        { x: 2, y: 2, w: 4, h: 1 },
        { x: 12, y: 26, w: 4, h: 1 },
      ],
      quiet: [{ x: 4, y: 26, w: 10, h: 1 }],
    },
    {
      name: "notes are cut at the region's edges, those outside it left out, a short one a pixel wide",
      notes: [note(60, -5, 10), note(72, 95, 20), note(66, 120, 5), note(66, 50, 0.25)],
      loud: [
        { x: 0, y: 26, w: 5, h: 1 },
        { x: 50, y: 14, w: 1, h: 1 },
        { x: 95, y: 2, w: 5, h: 1 },
      ],
      quiet: [],
    },
    {
      name: "notes out of start order merge as in order",
      notes: [note(60, 5, 10), note(72, 0, 1), note(60, 0, 5)],
      loud: [
        { x: 0, y: 2, w: 1, h: 1 },
        { x: 0, y: 26, w: 15, h: 1 },
      ],
      quiet: [],
    },
  ])("$name", ({ notes, loud, quiet }) => {
    expect(layoutMiniNotes(notes, 100, 30, tickPerPixel)).toEqual({ loud, quiet });
  });

  it("widens a range of less than an octave about its middle", () => {
    // Pitches 64 and 66: the rows span 59..71, 13 rows of 2 px.
    const { loud } = layoutMiniNotes([note(64, 0, 1), note(66, 0, 1)], 100, 30, tickPerPixel);
    expect(loud.map((bar) => bar.y)).toEqual([2 + 7 * 2, 2 + 5 * 2]);
  });
});

/** A canvas that counts what is drawn into it. */
function fakeCanvas() {
  const drawn = { rects: 0, images: [] as unknown[] };
  const ctx = {
    fillStyle: "",
    globalAlpha: 1,
    setTransform: () => {},
    beginPath: () => {},
    rect: () => void ++drawn.rects,
    fill: () => {},
    drawImage: (image: unknown) => void drawn.images.push(image),
  };
  const canvas = { width: 0, height: 0, getContext: () => ctx, drawn };
  return canvas;
}

describe("the mini-note pictures", () => {
  const map = new TempoMap([{ startTicks: 0, bpm: 120 }]);
  const region = (id: string, notes: MiniNote[]): RegionView => ({ id, startTicks: 0, offsetTicks: 0, notes }) as RegionView;
  const rectOf = (r: RegionView, x = 10, w = 200): RegionRect => ({ region: r, row: 0, x, y: 1, w, h: 70 });

  function painter() {
    const made: ReturnType<typeof fakeCanvas>[] = [];
    const target = fakeCanvas();
    const p = new MiniNotePainter(() => {
      const canvas = fakeCanvas();
      made.push(canvas);
      return canvas as unknown as HTMLCanvasElement;
    });
    const paint = (rect: RegionRect, pxPerMs = 0.1) => p.paint(target.getContext() as unknown as CanvasRenderingContext2D, rect, map, pxPerMs, 1, "#fff");
    return { made, target, paint };
  }

  it("draws a region's notes once and copies them while nothing they show changes", () => {
    const { made, target, paint } = painter();
    const a = region("a", [note(60, 0, 480), note(64, 480, 480)]);
    paint(rectOf(a));
    paint(rectOf(a));
    expect(made).toHaveLength(1);
    expect(made[0].drawn.rects).toBe(2);
    expect(target.drawn.images).toEqual([made[0], made[0]]);
  });

  it.each([
    { name: "its notes are edited", change: (a: RegionView) => rectOf({ ...a, notes: [note(60, 0, 960)] }) },
    { name: "the view zooms", change: (a: RegionView) => rectOf(a), pxPerMs: 0.2 },
    { name: "the region is longer", change: (a: RegionView) => rectOf(a, 10, 300) },
    { name: "it moves by part of a pixel", change: (a: RegionView) => rectOf(a, 10.5) },
  ])("draws it anew when $name", ({ change, pxPerMs }) => {
    const { made, paint } = painter();
    const a = region("a", [note(60, 0, 480)]);
    paint(rectOf(a));
    paint(change(a), pxPerMs);
    expect(made).toHaveLength(2);
  });

  it("redraws only the edited region", () => {
    const { made, paint } = painter();
    const a = region("a", [note(60, 0, 480)]);
    const b = region("b", [note(62, 0, 480)]);
    paint(rectOf(a));
    paint(rectOf(b, 300));
    paint(rectOf({ ...a, notes: [note(61, 0, 480)] }));
    paint(rectOf(b, 300));
    expect(made).toHaveLength(3);
  });

  it("draws a region wider than a picture may be straight on", () => {
    const { made, target, paint } = painter();
    paint(rectOf(region("a", [note(60, 0, 480)]), 10, 20_000));
    expect(made).toHaveLength(0);
    expect(target.drawn.rects).toBe(1);
  });
});
