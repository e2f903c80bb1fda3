import { describe, expect, it } from "vitest";
import type { AutomationLane } from "../bridge/families/automation";
import { TempoMap } from "../time/timeline";
import { drawLanes, type LaneScene } from "./AutomationOverlay";
import { yOfValue } from "./laneGeometry";
import { trackTargetOf } from "./targets";

/** A context that keeps the path's vertices (their x) and the squares filled with their
    colour; every other call does nothing. */
function recordingContext() {
  const vertices: number[] = [];
  const squares: string[] = [];
  const calls: Record<string, unknown> = {
    moveTo: (x: number) => vertices.push(x),
    lineTo: (x: number) => vertices.push(x),
    fillRect: (x: number, y: number) => squares.push(`${x},${y},${String(calls.fillStyle)}`),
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

  it("draws the line through every point in view and stops one point past each edge", () => {
    const { ctx, vertices } = recordingContext();
    drawLanes(ctx, scene([]));
    const inView = lane.points.map((_, ms) => xOf(ms)).filter((x) => x >= 0 && x <= width);
    expect(vertices).toEqual([xOf(999), xOf(999), ...inView, xOf(1801), xOf(1801)]);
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
});
