import { describe, expect, it } from "vitest";
import type { AutomationLane } from "../bridge/families/automation";
import { TempoMap } from "../time/timeline";
import { drawLanes, type LaneScene, type StillLayer } from "./AutomationOverlay";
import { movedPoints, yOfValue } from "./laneGeometry";
import { trackTargetOf } from "./targets";

/** A context that keeps the path's vertices and the squares filled with their colour;
    every other call does nothing. */
function recordingContext() {
  const vertices: { x: number; y: number }[] = [];
  const squares: string[] = [];
  const calls: Record<string, unknown> = {
    moveTo: (x: number, y: number) => vertices.push({ x, y }),
    lineTo: (x: number, y: number) => vertices.push({ x, y }),
    fillRect: (x: number, y: number) => squares.push(`${x},${y},${String(calls.fillStyle)}`),
    getTransform: () => ({ a: 1 }),
  };
  const ctx = new Proxy(calls, { get: (target, key: string) => (key in target ? target[key] : () => {}) });
  return { ctx: ctx as unknown as CanvasRenderingContext2D, vertices, squares };
}

describe("the automation overlay", () => {
  // A point every millisecond from 0 to 3 s in a saw of 0.1 dB steps; the view shows 1 s to
  // 1.8 s at half a pixel a millisecond, so two points share each pixel column.
  const width = 400;
  const view = { pxPerMs: 0.5, scrollMs: 1000, laneHeight: 72, scrollY: 0 };
  const lane: AutomationLane = {
    id: "lane-a", trackId: "1", target: trackTargetOf("volume", 0, 2), bypassed: false,
    points: Array.from({ length: 3001 }, (_, ms) => ({ position: { millis: ms }, value: -12 + (ms % 40) * 0.1 })),
  };
  const frame = { map: TempoMap.constant(120), view, timeBase: "linear", top: 0, height: 72 };
  const scene = (selected: number[]): LaneScene => ({
    width, height: 72, band: null, label: null,
    lanes: [{ lane, frame, selected: new Set(selected) }],
    colours: { line: "line", point: "point", selected: "selected", text: "text", panel: "panel" },
  });
  const xOf = (ms: number) => (ms - view.scrollMs) * view.pxPerMs;

  /** The highest and lowest y of each pixel column's vertices. */
  const extents = (vertices: { x: number; y: number }[]) => {
    const byColumn = new Map<number, [number, number]>();
    for (const { x, y } of vertices) {
      const [low, high] = byColumn.get(Math.floor(x)) ?? [y, y];
      byColumn.set(Math.floor(x), [Math.min(low, y), Math.max(high, y)]);
    }
    return byColumn;
  };

  it("draws the line over every point in view, each pixel column with its full extent in a few vertices, and stops one point past each edge", () => {
    const { ctx, vertices } = recordingContext();
    drawLanes(ctx, scene([]));
    const yOf = (ms: number) => yOfValue(frame, lane, lane.points[ms].value);
    const inView = lane.points.map((_, ms) => ({ x: xOf(ms), y: yOf(ms) })).filter(({ x }) => x >= 0 && x <= width);
    const full = [{ x: xOf(999), y: yOf(999) }, { x: xOf(999), y: yOf(999) }, ...inView, { x: xOf(1801), y: yOf(1801) }, { x: xOf(1801), y: yOf(1801) }];
    expect(vertices[0]).toEqual(full[0]);
    expect(vertices[vertices.length - 1]).toEqual(full[full.length - 1]);
    expect(extents(vertices)).toEqual(extents(full));
    for (const column of extents(vertices).keys()) expect(vertices.filter(({ x }) => Math.floor(x) === column).length).toBeLessThanOrEqual(4);
    // Vertices go left to right, as the line does.
    for (let i = 1; i < vertices.length; ++i) expect(vertices[i].x).toBeGreaterThanOrEqual(vertices[i - 1].x);
  });

  it("draws a switch's steps at each point even where they are dense", () => {
    const mute: AutomationLane = { ...lane, target: { ...lane.target, valueKind: "boolean", minValue: 0, maxValue: 1 }, points: [0, 1200, 1201, 1500].map((ms, i) => ({ position: { millis: ms }, value: i % 2 })) };
    const { ctx, vertices } = recordingContext();
    drawLanes(ctx, { ...scene([]), lanes: [{ lane: mute, frame, selected: new Set() }] });
    const y = (value: number) => yOfValue(frame, mute, value);
    const at = (ms: number) => vertices.filter((v) => v.x === xOf(ms)).map((v) => v.y);
    expect(new Set(at(1200))).toEqual(new Set([y(0), y(1)]));
    expect(new Set(at(1500))).toEqual(new Set([y(0), y(1)]));
    expect(vertices[vertices.length - 1]).toEqual({ x: width, y: y(1) });
  });

  it.each([
    ["no selection", []],
    ["a selected point among others on its pixels", [1400]],
  ])("fills the square of every point in view, none twice in a row: %s", (_, selected) => {
    const { ctx, squares } = recordingContext();
    drawLanes(ctx, scene(selected));
    const expected = new Set(
      lane.points.flatMap((point, ms) => {
        const x = xOf(ms);
        if (x < -6 || x > width + 6) return [];
        const fill = selected.includes(ms) ? "selected" : "point";
        return [`${Math.round(x) - 3},${Math.round(yOfValue(frame, lane, point.value)) - 3},${fill}`];
      }),
    );
    expect(new Set(squares)).toEqual(expected);
    expect(squares.some((s) => s.endsWith(",selected"))).toBe(selected.length > 0);
    for (let i = 1; i < squares.length; ++i) expect(squares[i]).not.toBe(squares[i - 1]);
  });

  it("draws a dragged lane's still part once for the drag and its moving part each frame, together the whole lane", () => {
    const moved = (dHeight: number): AutomationLane => ({ ...lane, points: movedPoints(lane, [1400, 1402], 0, dHeight) });
    const still = { lane, from: 1400, to: 1402 };
    const layerDrawing = recordingContext();
    let layerDraws = 0;
    let lastKey: readonly unknown[] = [];
    const layer = {
      blit: (_ctx: unknown, key: readonly unknown[], _w: number, _h: number, _r: number, draw: (ctx: CanvasRenderingContext2D) => void) => {
        if (key.length !== lastKey.length || key.some((part, i) => part !== lastKey[i])) (++layerDraws, draw(layerDrawing.ctx));
        lastKey = key;
      },
      release: () => void (lastKey = []),
    } as unknown as StillLayer;

    // What the overlay keeps from frame to frame: the selection and the colours.
    const base = scene([1400]);
    const selected = base.lanes[0].selected;
    const frames = [0.1, 0.2].map((dHeight) => {
      const moving = recordingContext();
      const shown = moved(dHeight);
      drawLanes(moving.ctx, { ...base, lanes: [{ lane: shown, frame, selected, still }] }, layer);
      const whole = recordingContext();
      drawLanes(whole.ctx, { ...base, lanes: [{ lane: shown, frame, selected }] });
      return { moving, whole };
    });
    expect(layerDraws).toBe(1);
    // Once the drag is over the layer goes, and a new drag draws its own.
    drawLanes(recordingContext().ctx, { ...base, lanes: [{ lane, frame, selected }] }, layer);
    drawLanes(recordingContext().ctx, { ...base, lanes: [{ lane, frame, selected, still }] }, layer);
    expect(layerDraws).toBe(2);
    for (const { moving, whole } of frames) {
      expect(moving.vertices.length).toBeLessThan(20);
      expect(new Set([...layerDrawing.squares, ...moving.squares])).toEqual(new Set(whole.squares));
      expect(extents([...layerDrawing.vertices, ...moving.vertices])).toEqual(extents(whole.vertices));
    }
  });
});
