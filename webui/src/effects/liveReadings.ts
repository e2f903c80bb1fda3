import type { InsertTelemetry } from "../bridge/insertEvents";
import type { EffectDescriptor } from "./descriptors";

/** What an effect editor draws live: the newest reading of each kind it asked for. A part
    no payload has carried yet is absent. */
export interface LiveReadings {
  inputDb?: number;
  outputDb?: number;
  sidechainDb?: number;
  gainReductionDb?: number;
  spectrumDb?: number[];
  spectrumPreDb?: number[];
  /** L, R pairs of the audio since the last reading. */
  points?: number[];
  /** -1..1, or null while the signal is too quiet to say. */
  correlation?: number | null;
}

/** The telemetry an editor subscribes to while it is shown. */
export function telemetryKindsOf(descriptor: EffectDescriptor): string[] {
  if (descriptor.family === "dynamics") return ["gainReduction", "levels"];
  if (descriptor.family === "eq") return ["spectrum", "spectrumPre"];
  if (descriptor.type === "STEREO_IMAGER") return ["stereo", "levels"];
  return ["levels"];
}

/** The readings after one payload: what it carries replaces the older reading, what it
    lacks keeps it. */
export function withLiveReadings(readings: LiveReadings, telemetry: InsertTelemetry): LiveReadings {
  const next: LiveReadings = { ...readings };
  if (telemetry.levels) {
    next.inputDb = telemetry.levels.inputDb;
    next.outputDb = telemetry.levels.outputDb;
    if (telemetry.levels.sidechainDb !== undefined) next.sidechainDb = telemetry.levels.sidechainDb;
  }
  if (telemetry.gainReductionDb !== undefined) next.gainReductionDb = telemetry.gainReductionDb;
  if (telemetry.spectrumDb) next.spectrumDb = telemetry.spectrumDb;
  if (telemetry.spectrumPreDb) next.spectrumPreDb = telemetry.spectrumPreDb;
  if (telemetry.stereo) {
    next.points = telemetry.stereo.points;
    next.correlation = telemetry.stereo.correlation;
  }
  return next;
}

/** The lowest level the spectrum under the EQ curve shows, in dBFS. */
export const SPECTRUM_FLOOR_DB = -90;

/** The spectrum's bands as a line over a plot `width` x `height`: the bands are spaced
    evenly in log frequency from 20 Hz to 20 kHz, as the curve's frequency axis is, so band
    k is drawn at the middle of the k-th of equal slices; 0 dBFS at the top, the floor at
    the bottom. */
export function spectrumLine(bandsDb: number[], width: number, height: number): { x: number; y: number }[] {
  const n = bandsDb.length;
  return bandsDb.map((db, k) => {
    const shown = Math.min(0, Math.max(SPECTRUM_FLOOR_DB, Number.isFinite(db) ? db : SPECTRUM_FLOOR_DB));
    return { x: ((k + 0.5) / n) * width, y: (shown / SPECTRUM_FLOOR_DB) * height };
  });
}

/** One stereo point on a scope of `size` x `size` pixels: the mid (L + R) upward, the side
    (R - L) to the right, a full-scale mono signal reaching the top and bottom edges less
    `margin`. Points beyond full scale are held at the edge. */
export function scopePoint(left: number, right: number, size: number, margin = 4): { x: number; y: number } {
  const half = size / 2 - margin;
  const clamp = (v: number) => Math.max(-1, Math.min(1, v));
  return { x: size / 2 + clamp((right - left) / 2) * half, y: size / 2 - clamp((left + right) / 2) * half };
}
