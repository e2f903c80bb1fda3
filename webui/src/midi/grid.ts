import { TICKS_PER_QUARTER } from "../time/timeline";

/** The piano roll's grid: note values, straight and triplet, or none. */
export type GridValue = "1/4" | "1/8" | "1/16" | "1/32" | "1/8T" | "1/16T" | "off";

export const GRID_VALUES: readonly GridValue[] = ["1/4", "1/8", "1/16", "1/32", "1/8T", "1/16T", "off"];

export const DEFAULT_GRID: GridValue = "1/16";

/** The grid step in ticks, or null when the grid is off. */
export function gridStepTicks(grid: GridValue): number | null {
  switch (grid) {
    case "1/4":
      return TICKS_PER_QUARTER;
    case "1/8":
      return TICKS_PER_QUARTER / 2;
    case "1/16":
      return TICKS_PER_QUARTER / 4;
    case "1/32":
      return TICKS_PER_QUARTER / 8;
    case "1/8T":
      return (TICKS_PER_QUARTER * 2) / 6;
    case "1/16T":
      return TICKS_PER_QUARTER / 6;
    case "off":
      return null;
  }
}

export function gridLabel(grid: GridValue): string {
  return grid === "off" ? "Off" : grid.endsWith("T") ? `${grid.slice(0, -1)} triplet` : grid;
}

/** The nearest grid line to `ticks`, counted from `origin` (content ticks usually count
    from the region's content start, which lies on a bar). Without a grid or snapping, the
    position itself. */
export function snapToGrid(ticks: number, step: number | null, origin = 0): number {
  if (step === null || step <= 0) return ticks;
  return origin + Math.round((ticks - origin) / step) * step;
}

/** The grid line at or before `ticks`. */
export function floorToGrid(ticks: number, step: number | null, origin = 0): number {
  if (step === null || step <= 0) return ticks;
  return origin + Math.floor((ticks - origin) / step + 1e-9) * step;
}
