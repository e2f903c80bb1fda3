import { isObject } from "../bridge/errors";

/** A peaks file as "audio.writePeaksFile" writes it: one min and one max per interval,
    per channel (the right channel only for two or more channels). */
export interface Peaks {
  mins: number[];
  maxes: number[];
  minsRight: number[] | null;
  maxesRight: number[] | null;
  intervalMs: number;
  durationMs: number;
}

const numbers = (value: unknown): number[] | null =>
  Array.isArray(value) && value.every((v) => typeof v === "number") ? (value as number[]) : null;

export function parsePeaks(value: unknown): Peaks | null {
  if (!isObject(value)) return null;
  const mins = numbers(value.waveformPeakMins);
  const maxes = numbers(value.waveformPeakMaxes);
  const intervalMs = value.waveformPeakIntervalMs;
  if (!mins || !maxes || mins.length !== maxes.length || typeof intervalMs !== "number" || !(intervalMs > 0)) return null;
  const minsRight = numbers(value.waveformPeakMinsRight);
  const maxesRight = numbers(value.waveformPeakMaxesRight);
  const paired = minsRight && maxesRight && minsRight.length === mins.length && maxesRight.length === mins.length;
  return {
    mins,
    maxes,
    minsRight: paired ? minsRight : null,
    maxesRight: paired ? maxesRight : null,
    intervalMs,
    durationMs: typeof value.durationMs === "number" ? value.durationMs : mins.length * intervalMs,
  };
}

/** What one pixel column of a region shows: the lowest and highest sample of the source
    time it covers, scaled by the region's gain. Columns outside the source are empty
    (min = max = 0). */
export interface ColumnSpan {
  /** Source time at the region's left edge, ms. */
  sourceStartMs: number;
  /** Source time per pixel column. */
  msPerColumn: number;
  columns: number;
  /** Looping regions repeat the source from its offset every `loopMs`; null when not looping. */
  loopMs: number | null;
  loopStartMs: number;
  gain: number;
}

export function peakColumns(mins: readonly number[], maxes: readonly number[], intervalMs: number, span: ColumnSpan): Float32Array {
  const out = new Float32Array(span.columns * 2);
  const sourceAt = (t: number) => {
    if (span.loopMs === null || span.loopMs <= 0) return t;
    const into = t - span.loopStartMs;
    return span.loopStartMs + (((into % span.loopMs) + span.loopMs) % span.loopMs);
  };
  for (let c = 0; c < span.columns; ++c) {
    const from = sourceAt(span.sourceStartMs + c * span.msPerColumn);
    if (from < 0) continue;
    const first = Math.floor(from / intervalMs);
    if (first >= mins.length) continue;
    const last = Math.min(mins.length - 1, Math.max(first, Math.ceil((from + span.msPerColumn) / intervalMs) - 1));
    let low = Infinity;
    let high = -Infinity;
    for (let i = first; i <= last; ++i) {
      if (mins[i] < low) low = mins[i];
      if (maxes[i] > high) high = maxes[i];
    }
    out[c * 2] = Math.max(-1, low * span.gain);
    out[c * 2 + 1] = Math.min(1, high * span.gain);
  }
  return out;
}

export function dbToGain(db: number): number {
  return db <= -100 ? 0 : Math.pow(10, db / 20);
}
