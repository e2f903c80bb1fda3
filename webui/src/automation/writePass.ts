import type { AutomationLane, LanePoint, LaneTarget } from "../bridge/families/automation";
import type { TempoMap } from "../time/timeline";
import { valueAt } from "./laneGeometry";
import { isDecibelTarget, pointAt } from "./targets";

/** How a control writes its lane while the transport plays, by the track's mode: Touch
    writes while the control is held; Latch writes from the first touch until the transport
    stops, holding the last value; Write overwrites from where playback started until it
    stops. Touch/Latch latches switches and touches continuous controls. */
export type PassKind = "touch" | "latch" | "write";

export function passKindOf(mode: string, valueKind: LaneTarget["valueKind"]): PassKind | null {
  switch (mode) {
    case "touch":
      return "touch";
    case "latch":
      return "latch";
    case "touch_latch":
      return valueKind === "boolean" ? "latch" : "touch";
    case "write":
      return "write";
    default:
      return null;
  }
}

/** Written values closer than this are one point: at most 50 points a second. */
export const MIN_POINT_GAP_MS = 20;
/** A value held unchanged still gets a point this often, so the lane follows the hand's timing. */
export const HOLD_POINT_MS = 250;

/** The smallest change of a control that makes a new point: 0.1 dB on decibel controls,
    any change of a switch, 0.5 % of the range otherwise. */
export function valueStepOf(target: LaneTarget): number {
  if (target.valueKind === "boolean") return 0.5;
  if (isDecibelTarget(target)) return 0.1;
  return 0.005 * Math.abs(target.maxValue - target.minValue);
}

interface Written {
  millis: number;
  value: number;
}

/** One write pass over one lane: the values a hand gives at transport times, thinned to
    the points worth keeping, and the lane they make. The pass covers the span from its
    start to the latest time written; the lane's own points inside that span give way to
    the written ones, those outside stay. On a lane that had no points yet, the control's
    value before the pass (`resting`, where the caller knows it) holds before and after the
    span, so a short pass does not move the whole track. Times are the transport's
    milliseconds. */
export class WritePass {
  private readonly points: Written[] = [];
  private readonly step: number;
  private latest: Written | null = null;

  constructor(
    readonly lane: AutomationLane,
    private readonly timeBase: string,
    private readonly tempo: TempoMap,
    readonly startMillis: number,
    private readonly resting?: number,
  ) {
    this.step = valueStepOf(lane.target);
  }

  /** The value at `millis`; true when it became a point of the lane. A value that went
      back in time (a loop wrapped, a seek) ends nothing but is not written. */
  write(millis: number, value: number): boolean {
    if (this.latest && millis < this.latest.millis) return false;
    this.latest = { millis, value };
    const last = this.points[this.points.length - 1];
    if (last) {
      const gap = millis - last.millis;
      if (gap < MIN_POINT_GAP_MS) return false;
      if (Math.abs(value - last.value) < this.step && gap < HOLD_POINT_MS) return false;
    }
    this.points.push({ millis, value });
    return true;
  }

  /** A transport time in the lane's own time base (ticks on a musical track). */
  timeOfMillis(millis: number): number {
    return this.timeBase === "musical" ? this.tempo.millisToTicks(millis) : millis;
  }

  /** The value the pass last wrote, or null before the first. */
  get lastValue(): number | null {
    return this.latest?.value ?? null;
  }

  /** How many points the pass has made so far. */
  get pointCount(): number {
    return this.points.length;
  }

  /** The lane with this pass written into it, the pass ending at `endMillis` (by default
      the latest written time) with the last value held to there; `ending` when the pass
      ends there. */
  laneUntil(endMillis?: number, ending?: { touch: boolean }): AutomationLane {
    const written = [...this.points];
    // A pass never ends before what it wrote: the page's playhead runs on between the
    // transport's reports, and a report can put the release a moment before the last value.
    const end = Math.max(endMillis ?? this.startMillis, this.latest?.millis ?? this.startMillis, this.startMillis);
    if (this.latest && (written.length === 0 || written[written.length - 1].millis < end)) written.push({ millis: end, value: this.latest.value });
    if (written.length > 0 && written[0].millis > this.startMillis) written.unshift({ millis: this.startMillis, value: written[0].value });
    const timeOf = (point: LanePoint) => ("millis" in point.position ? point.position.millis : this.tempo.ticksToMillis(point.position.ticks));
    const kept = written.length === 0 ? this.lane.points : this.lane.points.filter((p) => timeOf(p) < this.startMillis || timeOf(p) > end);
    const made = written.map((w) => pointAt(this.timeBase, round(w.millis), round(this.tempo.millisToTicks(w.millis)), w.value));
    const at = (millis: number, value: number) => pointAt(this.timeBase, round(millis), round(this.tempo.millisToTicks(millis)), value);
    const blank = this.lane.points.length === 0 && this.resting !== undefined;
    if (this.latest && blank) made.unshift(at(this.startMillis, this.resting!));
    // The end of a pass: where the lane had nothing, back to the resting value; a Touch
    // pass goes back to what the lane says at the release.
    if (this.latest && ending) {
      const back = blank ? this.resting : ending.touch && this.lane.points.length > 0 ? valueAt(this.lane, this.timeOfMillis(end)) : undefined;
      if (back !== undefined) made.push(at(end, back));
    }
    return { ...this.lane, points: [...kept, ...made].sort((a, b) => timeOf(a) - timeOf(b)) };
  }
}

const round = (x: number) => Math.round(x * 1000) / 1000;
