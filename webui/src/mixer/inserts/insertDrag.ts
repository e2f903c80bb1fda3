import type { Insert } from "./insertModel";
import { lowestFreeSlot } from "./insertModel";

/** What dropping a dragged insert does: a move within its strip, a transfer to another
    strip, or nothing. */
export type DropAction =
  | { kind: "move"; insertId: string; newSlotIndex: number }
  | { kind: "transfer"; insertId: string; newTrackId: string; newSlotIndex: number }
  | { kind: "none" };

/** The drop of `dragged` into the gap before row `gap` of `rows` (the target strip's inserts
    in slot order; `gap` equal to their count is after the last). Within the insert's own
    strip it takes the slot of the row it lands on, the rows between closing up; onto
    another strip it takes the first free slot after the row before the gap. */
export function dropAction(dragged: Insert, targetTrackId: string, rows: Insert[], gap: number): DropAction {
  const clampedGap = Math.max(0, Math.min(gap, rows.length));

  if (targetTrackId === dragged.trackId) {
    const from = rows.findIndex((row) => row.id === dragged.id);
    if (from < 0 || clampedGap === from || clampedGap === from + 1) return { kind: "none" };
    const landing = clampedGap < from ? rows[clampedGap] : rows[clampedGap - 1];
    return { kind: "move", insertId: dragged.id, newSlotIndex: landing.slotIndex };
  }

  const after = clampedGap === 0 ? 0 : rows[clampedGap - 1].slotIndex + 1;
  const slot = lowestFreeSlot(rows, Math.min(after, 19));
  return slot === null ? { kind: "none" } : { kind: "transfer", insertId: dragged.id, newTrackId: targetTrackId, newSlotIndex: slot };
}

/** Alt+Up / Alt+Down on a focused row: the move that swaps it with its neighbour. */
export function keyboardMove(rows: Insert[], insertId: string, direction: -1 | 1): DropAction {
  const at = rows.findIndex((row) => row.id === insertId);
  const neighbour = rows[at + direction];
  if (at < 0 || !neighbour) return { kind: "none" };
  return { kind: "move", insertId, newSlotIndex: neighbour.slotIndex };
}

/** The gap a pointer at height `y` stands in, given the vertical middles of a strip's rows
    in order: before the first row whose middle lies below it, else after the last. */
export function gapAt(y: number, rowMiddles: number[]): number {
  const index = rowMiddles.findIndex((middle) => y < middle);
  return index < 0 ? rowMiddles.length : index;
}
