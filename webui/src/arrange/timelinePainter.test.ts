import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { TimelineScene } from "./drawTimeline";
import { defaultView, msToX, zoomHorizontally, zoomVertically, type TimelineView } from "./geometry";
import { bareStrips, exposedStrip, frameKind, scaledPicture, scrollShift, TimelinePainter, type ContentState } from "./timelinePainter";
import { TempoMap } from "../time/timeline";

const constantTempo = TempoMap.constant(120);

const palette = {} as TimelineScene["palette"];
const index = { rows: [] };
const rows: TimelineScene["rows"] = [];
const selected = new Set<string>();

function scene(view: Partial<TimelineView> = {}, extra: Partial<TimelineScene> = {}): TimelineScene {
  return {
    width: 400, height: 200, map: constantTempo, view: { ...defaultView, ...view }, rows, index, rects: [], selected,
    peaksOf: () => null, peaksRevision: 0, loop: null, playheadMs: 0, band: null, drop: null, palette, ...extra,
  };
}

function state(s: TimelineScene, ratio = 1): ContentState {
  return { deviceWidth: s.width * ratio, deviceHeight: s.height * ratio, ratio, scene: s, scrollX: s.view.scrollMs * s.view.pxPerMs, scrollY: s.view.scrollY };
}

describe("how far the content moved between two frames", () => {
  const before = scene({ scrollMs: 1000 });
  // 40 px at the default 0.05 px/ms is 800 ms.
  it.each([
    { name: "scrolled right by whole pixels", after: scene({ scrollMs: 1800 }), shift: { x: 40, y: 0 } },
    { name: "scrolled left", after: scene({ scrollMs: 200 }), shift: { x: -40, y: 0 } },
    { name: "scrolled down", after: scene({ scrollMs: 1000, scrollY: 24 }), shift: { x: 0, y: 24 } },
    { name: "nothing moved", after: scene({ scrollMs: 1000 }), shift: { x: 0, y: 0 } },
    { name: "a step a hair away from whole pixels", after: scene({ scrollMs: 1000 + 800 * (1 + 1e-12) }), shift: { x: 40, y: 0 } },
    { name: "part of a pixel", after: scene({ scrollMs: 1010 }), shift: null },
    { name: "both axes at once", after: scene({ scrollMs: 1800, scrollY: 24 }), shift: null },
    { name: "the whole width or more", after: scene({ scrollMs: 1000 + 20 * 400 }), shift: null },
    { name: "a zoom", after: scene({ scrollMs: 1000, pxPerMs: 0.06 }), shift: null },
    { name: "another lane height", after: scene({ scrollMs: 1000, laneHeight: 80 }), shift: null },
    { name: "another selection", after: scene({ scrollMs: 1800 }, { selected: new Set(["a"]) }), shift: null },
    { name: "regions moved", after: scene({ scrollMs: 1800 }, { index: { rows: [] } }), shift: null },
    { name: "peaks arrived", after: scene({ scrollMs: 1800 }, { peaksRevision: 1 }), shift: null },
    { name: "another loop range", after: scene({ scrollMs: 1800 }, { loop: { startMs: 0, endMs: 10 } }), shift: null },
    { name: "only the playhead and a rubber band", after: scene({ scrollMs: 1000 }, { playheadMs: 500, band: { x0: 0, y0: 0, x1: 5, y1: 5 } }), shift: { x: 0, y: 0 } },
  ])("$name", ({ after, shift }) => {
    expect(scrollShift(state(before), state(after))).toEqual(shift);
  });

  it("moves only by whole device pixels", () => {
    const after = scene({ scrollMs: 1020 }); // 1 CSS pixel
    expect(scrollShift(state(before, 2), state(after, 2))).toEqual({ x: 1, y: 0 });
    expect(scrollShift(state(before, 1.5), state(after, 1.5))).toBeNull();
  });
});

it.each([
  [{ x: 40, y: 0 }, { x: 360, y: 0, w: 40, h: 200 }],
  [{ x: -40, y: 0 }, { x: 0, y: 0, w: 40, h: 200 }],
  [{ x: 0, y: 24 }, { x: 0, y: 176, w: 400, h: 24 }],
  [{ x: 0, y: -24 }, { x: 0, y: 0, w: 400, h: 24 }],
])("scrolling by %o brings %o into view", (shift, strip) => {
  expect(exposedStrip(shift, 400, 200)).toEqual(strip);
});

describe("how a frame is painted", () => {
  const drawn = state(scene({ scrollMs: 1000 }));
  const zoomedIn = zoomHorizontally(drawn.scene.view, 1.2, 200);
  it.each([
    { name: "nothing kept yet", drawn: null, strips: false, settled: false, next: scene({ scrollMs: 1000 }), kind: "whole" },
    { name: "scrolled by whole pixels", drawn, strips: false, settled: false, next: scene({ scrollMs: 1800 }), kind: "shift" },
    { name: "scrolled once settled", drawn, strips: true, settled: true, next: scene({ scrollMs: 1800 }), kind: "shift" },
    { name: "only the playhead moved", drawn, strips: false, settled: false, next: scene({ scrollMs: 1000 }, { playheadMs: 700 }), kind: "copy" },
    { name: "the view rests after scrolling", drawn, strips: true, settled: false, next: scene({ scrollMs: 1000 }), kind: "whole" },
    { name: "scrolled by part of a pixel", drawn, strips: false, settled: false, next: scene({ scrollMs: 1010 }), kind: "whole" },
    { name: "zoomed in time", drawn, strips: false, settled: false, next: scene(zoomedIn), kind: "scaled" },
    { name: "zoomed in time after scrolling", drawn, strips: true, settled: false, next: scene(zoomedIn), kind: "scaled" },
    { name: "zoomed in time, the playhead moving", drawn, strips: false, settled: false, next: scene(zoomedIn, { playheadMs: 700 }), kind: "scaled" },
    { name: "zoomed the lanes", drawn, strips: false, settled: false, next: scene(zoomVertically(drawn.scene.view, 1.25, 50)), kind: "scaled" },
    { name: "zoomed, then scrolled by part of a pixel", drawn, strips: false, settled: false, next: scene({ ...zoomedIn, scrollMs: zoomedIn.scrollMs + 3 }), kind: "scaled" },
    { name: "the zoom has settled", drawn, strips: false, settled: true, next: scene(zoomedIn), kind: "whole" },
    { name: "zoomed back to the drawn view", drawn, strips: false, settled: false, next: scene({ scrollMs: 1000 }), kind: "copy" },
    { name: "zoomed while the selection changed", drawn, strips: false, settled: false, next: scene(zoomedIn, { selected: new Set(["a"]) }), kind: "whole" },
    { name: "zoomed while peaks arrived", drawn, strips: false, settled: false, next: scene(zoomedIn, { peaksRevision: 1 }), kind: "whole" },
    { name: "zoomed while regions moved", drawn, strips: false, settled: false, next: scene(zoomedIn, { index: { rows: [] } }), kind: "whole" },
    { name: "zoomed as the canvas was resized", drawn, strips: false, settled: false, next: scene(zoomedIn, { width: 500 }), kind: "whole" },
  ] as const)("$name: $kind", ({ drawn, strips, settled, next, kind }) => {
    expect(frameKind(drawn, strips, state(next), settled)).toBe(kind);
  });
});

describe("where the kept picture lands when the view zooms", () => {
  const before = scene({ scrollMs: 1000, scrollY: 30 });
  it.each([
    { name: "in, about the middle", view: zoomHorizontally(before.view, 1.5, 200) },
    { name: "out, about the left edge", view: zoomHorizontally(before.view, 1 / 1.5, 0) },
    { name: "out near the start, where the scroll stops at zero", view: zoomHorizontally(before.view, 0.1, 300) },
    { name: "lanes taller, about a point inside", view: zoomVertically(before.view, 1.25, 50) },
    { name: "lanes lower, about the top", view: zoomVertically(before.view, 0.8, 0) },
  ])("$name: the drawn edges show the same times and lanes", ({ view }) => {
    const picture = scaledPicture(state(before), state(scene(view)));
    const rightEdgeMs = before.view.scrollMs + before.width / before.view.pxPerMs;
    expect(picture.x).toBeCloseTo(msToX(view, before.view.scrollMs), 9);
    expect(picture.x + picture.w).toBeCloseTo(msToX(view, rightEdgeMs), 9);
    // Lane edges: y = lanes * laneHeight - scrollY.
    const lanesAtTop = before.view.scrollY / before.view.laneHeight;
    const lanesAtBottom = (before.view.scrollY + before.height) / before.view.laneHeight;
    expect(picture.y).toBeCloseTo(lanesAtTop * view.laneHeight - view.scrollY, 9);
    expect(picture.y + picture.h).toBeCloseTo(lanesAtBottom * view.laneHeight - view.scrollY, 9);
  });
});

it.each([
  { name: "a picture covering the view leaves nothing", picture: { x: -200, y: 0, w: 800, h: 200 }, strips: [] },
  {
    name: "a narrower picture leaves both sides, a pixel under it",
    picture: { x: 100, y: 0, w: 200, h: 200 },
    strips: [{ x: 0, y: 0, w: 101, h: 200 }, { x: 299, y: 0, w: 101, h: 200 }],
  },
  { name: "a picture stopping at the start leaves the right", picture: { x: 0, y: 0, w: 250.5, h: 200 }, strips: [{ x: 249, y: 0, w: 151, h: 200 }] },
  {
    name: "a lower, narrower picture leaves the sides and the bottom between them",
    picture: { x: 50, y: 0, w: 300, h: 150 },
    strips: [{ x: 0, y: 0, w: 51, h: 200 }, { x: 349, y: 0, w: 51, h: 200 }, { x: 51, y: 149, w: 298, h: 51 }],
  },
  { name: "a picture below the view leaves all of it", picture: { x: 0, y: 250, w: 400, h: 200 }, strips: [{ x: 0, y: 0, w: 400, h: 200 }] },
])("$name", ({ picture, strips }) => {
  expect(bareStrips(picture, 400, 200)).toEqual(strips);
});

describe("the painter", () => {
  // The canvases are fakes that note the areas drawn (the clip rectangles) and the copies.
  const log: string[] = [];
  function fakeCanvas(name: string, width = 400, height = 200): HTMLCanvasElement {
    const canvas = { width, height } as HTMLCanvasElement & { ctx?: unknown };
    const ctx = new Proxy({ canvas } as Record<string | symbol, unknown>, {
      get: (target, key) =>
        key in target
          ? target[key]
          : (...args: unknown[]) => {
              if (key === "rect") log.push(`${name} draws ${args.join(" ")}`);
              if (key === "drawImage")
                log.push(`${name} copies ${(args[0] as { name?: string }).name ?? "?"} at ${args.slice(1).join(" ")}`);
            },
      set: (target, key, value) => ((target[key] = value), true),
    });
    Object.assign(canvas, { name, getContext: () => ctx });
    return canvas;
  }
  const PathStub = class {
    moveTo() {}
    lineTo() {}
    closePath() {}
  };
  const original = globalThis.Path2D;
  beforeAll(() => void (globalThis.Path2D = PathStub as unknown as typeof Path2D));
  afterAll(() => void (globalThis.Path2D = original));

  it("draws whole, then strips while scrolling, whole again once settled, then nothing new; a zoom shows the kept picture scaled until it settles", () => {
    let made = 0;
    let settles = 0;
    const painter = new TimelinePainter(() => void settles++, () => fakeCanvas(made++ === 0 ? "A" : "B"));
    const screen = fakeCanvas("screen").getContext("2d")!;
    const frame = (s: TimelineScene) => {
      log.length = 0;
      painter.paint(screen, s, 1);
      return log.filter((line) => !line.startsWith("screen"));
    };

    expect(frame(scene({ scrollMs: 1000 }))).toEqual(["A draws 0 0 400 200"]);
    expect(frame(scene({ scrollMs: 1800 }))).toEqual(["B copies A at -40 0", "B draws 360 0 40 200"]);
    expect(settles).toBe(1);
    expect(frame(scene({ scrollMs: 1800 }, { playheadMs: 100 }))).toEqual(["B draws 0 0 400 200"]);
    expect(frame(scene({ scrollMs: 1800 }, { playheadMs: 200 }))).toEqual([]);
    expect(log.filter((line) => line.startsWith("screen"))).toEqual(["screen copies B at 0 0"]);

    // Zooming out by half about x = 0: the kept picture, half as wide, and lanes beside it.
    const zoomed = scene(zoomHorizontally(scene({ scrollMs: 1800 }).view, 0.5, 0));
    expect(frame(zoomed)).toEqual([]);
    expect(log).toEqual(["screen copies B at 0 0 200 200", "screen draws 199 0 201 200"]);
    expect(settles).toBe(2);
    expect(frame(scene(zoomed.view, { playheadMs: 300 }))).toEqual([]);
    painter.markSettled();
    expect(frame(scene(zoomed.view, { playheadMs: 300 }))).toEqual(["B draws 0 0 400 200"]);
    expect(log.filter((line) => line.startsWith("screen"))).toEqual(["screen copies B at 0 0"]);
    expect(settles).toBe(3);
  });
});
