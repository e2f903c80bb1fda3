import type { TempoMap } from "../time/timeline";
import { TICKS_PER_QUARTER } from "../time/timeline";

export type SnapMode = "bar" | "beat" | "1/8" | "1/16" | "off";

export const SNAP_MODES: readonly SnapMode[] = ["bar", "beat", "1/8", "1/16", "off"];

/** The grid step of a snap mode in ticks, or null when snapping is off. The bar and the
    beat follow the time signature; 1/8 and 1/16 are notes of that length. */
export function gridTicks(map: TempoMap, mode: SnapMode): number | null {
  switch (mode) {
    case "bar":
      return map.ticksPerBar;
    case "beat":
      return map.ticksPerBeat;
    case "1/8":
      return TICKS_PER_QUARTER / 2;
    case "1/16":
      return TICKS_PER_QUARTER / 4;
    case "off":
      return null;
  }
}

/** The nearest grid line to `ticks` (never before 0); `ticks` itself when snapping is off. */
export function snapTicks(map: TempoMap, ticks: number, mode: SnapMode): number {
  const step = gridTicks(map, mode);
  if (step === null) return Math.max(0, ticks);
  return Math.max(0, Math.round(ticks / step) * step);
}

/** The grid line at or before `ticks` (never before 0): where something placed by a click
    inside a grid step starts. `ticks` itself when snapping is off. */
export function snapTicksDown(map: TempoMap, ticks: number, mode: SnapMode): number {
  const step = gridTicks(map, mode);
  if (step === null) return Math.max(0, ticks);
  return Math.max(0, Math.floor(ticks / step) * step);
}
