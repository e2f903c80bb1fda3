import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { TimelineScene } from "./drawTimeline";
import { defaultView, type TimelineView } from "./geometry";
import { exposedStrip, scrollShift, TimelinePainter, type ContentState } from "./timelinePainter";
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
              if (key === "drawImage") log.push(`${name} copies ${(args[0] as { name?: string }).name ?? "?"} at ${args[1]} ${args[2]}`);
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

  it("draws whole, then strips while scrolling, whole again once settled, then nothing new", () => {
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
    expect(frame(scene({ scrollMs: 1800, pxPerMs: 0.06 }))).toEqual(["B draws 0 0 400 200"]);
    expect(log.filter((line) => line.startsWith("screen"))).toEqual(["screen copies B at 0 0"]);
  });
});
