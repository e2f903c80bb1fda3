import { NOTE_VALUE_BEATS } from "../plugins/controls/parameterValues";

/** The value (-1..1) of LFO shape `shape` (0 sine, 1 triangle, 2 square, 3 saw) at phase p (0..1);
    an unknown shape is 0. The preview draws the square's edges straight. */
export function lfoValue(shape: number, p: number): number {
  switch (Math.round(shape)) {
    case 0:
      return Math.sin(2 * Math.PI * p);
    case 1:
      return p < 0.5 ? 4 * p - 1 : 3 - 4 * p;
    case 2:
      return p < 0.5 ? 1 : -1;
    case 3:
      return 2 * p - 1;
    default:
      return 0;
  }
}

/** The LFO's rate in Hz: the free rate, or one cycle per note value at the tempo when synced. */
export function lfoRateHz(rate: number, synced: boolean, noteIndex: number, bpm: number): number {
  if (!synced) return rate;
  const beats = NOTE_VALUE_BEATS[Math.min(15, Math.max(0, Math.round(noteIndex)))];
  return bpm > 0 ? bpm / 60 / beats : 0;
}
