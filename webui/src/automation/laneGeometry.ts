import type { AutomationLane, LanePoint } from "../bridge/families/automation";
import type { TempoMap } from "../time/timeline";
import { msToX, xToMs, type TimelineView } from "../arrange/geometry";
import { heightOfValue, valueAtHeight } from "./targets";

/** Where a lane is drawn: its row's top and height on the timeline, the view and the
    tempo map, and its track's time base (points in milliseconds on a linear track, in
    ticks on a musical one). Pixels are the timeline's CSS pixels. */
export interface LaneFrame {
  map: TempoMap;
  view: TimelineView;
  timeBase: string;
  top: number;
  height: number;
}

/** The margin above and below a lane's line, so points at the ends can be grabbed. */
const PAD = 6;

export const timeOf = (point: LanePoint): number => ("millis" in point.position ? point.position.millis : point.position.ticks);

/** A lane's points in time order: the lane's own array when they already are (every lane
    the page stores is kept in order, and a drag reads it several times a frame), else a
    sorted copy. */
export function sortedPoints(lane: AutomationLane): readonly LanePoint[] {
  const { points } = lane;
  for (let i = 1; i < points.length; ++i) if (timeOf(points[i]) < timeOf(points[i - 1])) return [...points].sort((a, b) => timeOf(a) - timeOf(b));
  return points;
}

/** The lane's value at `time` (its track's units), as the engine plays it: held before the
    first point and after the last, a switch held until the next point, anything else a
    straight line between two points (decibels along the fader's travel). */
export function valueAt(lane: AutomationLane, time: number): number {
  const points = sortedPoints(lane);
  if (points.length === 0) return lane.target.defaultValue;
  if (time <= timeOf(points[0])) return points[0].value;
  const last = points[points.length - 1];
  if (time >= timeOf(last)) return last.value;
  let i = 1;
  while (timeOf(points[i]) < time) ++i;
  const a = points[i - 1];
  const b = points[i];
  if (lane.target.valueKind === "boolean") return a.value;
  const span = timeOf(b) - timeOf(a);
  const t = span > 0 ? (time - timeOf(a)) / span : 1;
  const ha = heightOfValue(lane.target, a.value);
  const hb = heightOfValue(lane.target, b.value);
  return valueAtHeight(lane.target, ha + (hb - ha) * t);
}

export function millisOfTime(frame: LaneFrame, time: number): number {
  return frame.timeBase === "musical" ? frame.map.ticksToMillis(time) : time;
}

export function timeOfMillis(frame: LaneFrame, ms: number): number {
  return frame.timeBase === "musical" ? frame.map.millisToTicks(ms) : ms;
}

export function xOfTime(frame: LaneFrame, time: number): number {
  return msToX(frame.view, millisOfTime(frame, time));
}

export function timeAtX(frame: LaneFrame, x: number): number {
  return timeOfMillis(frame, Math.max(0, xToMs(frame.view, x)));
}

export function yOfValue(frame: LaneFrame, lane: AutomationLane, value: number): number {
  const usable = Math.max(1, frame.height - 2 * PAD);
  return frame.top + PAD + (1 - heightOfValue(lane.target, value)) * usable;
}

export function valueAtY(frame: LaneFrame, lane: AutomationLane, y: number): number {
  const usable = Math.max(1, frame.height - 2 * PAD);
  return valueAtHeight(lane.target, 1 - (y - frame.top - PAD) / usable);
}

/** The index (in time order) of the point within `radius` pixels of (x, y), the nearest. */
export function pointNear(lane: AutomationLane, frame: LaneFrame, x: number, y: number, radius = 6): number | null {
  const points = sortedPoints(lane);
  let best: number | null = null;
  let bestDistance = radius;
  points.forEach((point, i) => {
    const d = Math.hypot(xOfTime(frame, timeOf(point)) - x, yOfValue(frame, lane, point.value) - y);
    if (d <= bestDistance) {
      best = i;
      bestDistance = d;
    }
  });
  return best;
}

/** Whether (x, y) lies on the lane's drawn line, within `tolerance` pixels up or down. */
export function onLine(lane: AutomationLane, frame: LaneFrame, x: number, y: number, tolerance = 6): boolean {
  return Math.abs(yOfValue(frame, lane, valueAt(lane, timeAtX(frame, x))) - y) <= tolerance;
}

/** The indices (in time order) of the points inside a box of the timeline. */
export function pointsInBox(lane: AutomationLane, frame: LaneFrame, box: { x0: number; y0: number; x1: number; y1: number }): number[] {
  const [left, right] = [Math.min(box.x0, box.x1), Math.max(box.x0, box.x1)];
  const [top, bottom] = [Math.min(box.y0, box.y1), Math.max(box.y0, box.y1)];
  return sortedPoints(lane).flatMap((point, i) => {
    const x = xOfTime(frame, timeOf(point));
    const y = yOfValue(frame, lane, point.value);
    return x >= left && x <= right && y >= top && y <= bottom ? [i] : [];
  });
}

/** The lane with the points of `indices` (time order) moved by `dTime` and to values
    offset by `dHeight` of the lane's height; points keep their order against the others
    (none passes a neighbour that stays) and stay inside the timeline and the range. */
export function movedPoints(lane: AutomationLane, indices: readonly number[], dTime: number, dHeight: number): LanePoint[] {
  const points = sortedPoints(lane);
  const moving = new Set(indices);
  if (moving.size === 0) return [...points];
  const first = Math.min(...moving);
  const last = Math.max(...moving);
  const before = first > 0 ? timeOf(points[first - 1]) : 0;
  const after = last < points.length - 1 ? timeOf(points[last + 1]) : Infinity;
  const shift = Math.max(before - timeOf(points[first]), Math.min(after - timeOf(points[last]), dTime));
  return points.map((point, i) => {
    if (!moving.has(i)) return point;
    const time = Math.max(0, timeOf(point) + shift);
    const value = valueAtHeight(lane.target, heightOfValue(lane.target, point.value) + dHeight);
    return { position: "millis" in point.position ? { millis: time } : { ticks: time }, value };
  });
}
