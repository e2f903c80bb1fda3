import { signal } from "@preact/signals";

/** The stretch of the timeline the selected regions cover (ticks), or null when none is
    selected. The arrange view keeps it; the bounce and measurement dialogs offer it as a
    range. */
export const selectedRange = signal<{ startTicks: number; endTicks: number } | null>(null);

/** The extent of regions given by their start and end ticks; null for none. */
export function extentOf(regions: Iterable<{ startTicks: number; endTicks: number }>): { startTicks: number; endTicks: number } | null {
  let startTicks = Infinity;
  let endTicks = -Infinity;
  for (const r of regions) {
    startTicks = Math.min(startTicks, r.startTicks);
    endTicks = Math.max(endTicks, r.endTicks);
  }
  return endTicks > startTicks ? { startTicks, endTicks } : null;
}
