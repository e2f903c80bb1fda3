import { isObject } from "../bridge/errors";
import type { Peaks } from "./peaks";

/** One take being recorded: the peak buckets received so far. */
interface LiveTake {
  mins: number[];
  maxes: number[];
  minsRight: number[] | null;
  maxesRight: number[] | null;
  intervalMs: number;
}

export const LIVE_TAKE_PREFIX = "rec_";

const numbers = (value: unknown): number[] | null => (Array.isArray(value) ? value.map((v) => (typeof v === "number" && Number.isFinite(v) ? v : 0)) : null);

/** Writes `values` into `target` from `offset` on; a gap before it stays empty (0). */
function writeAt(target: number[], offset: number, values: readonly number[]) {
  while (target.length < offset) target.push(0);
  for (let i = 0; i < values.length; ++i) target[offset + i] = values[i];
}

/** The growing waveforms of the takes being recorded. Each region-list push carries, per
    recording audio track, a "rec_" item with only the buckets that arrived since the last
    push, placed at "peaksDeltaOffset"; this keeps them joined. A take that leaves the list
    (the recording was finalised) is forgotten; one that starts again at offset 0 begins anew. */
export class LiveTakes {
  private takes = new Map<string, LiveTake>();
  /** One more whenever a take's peaks changed. */
  revision = 0;

  /** Reads the live items of one pushed list. */
  accept(regions: readonly unknown[]): void {
    const seen = new Set<string>();
    for (const item of regions) {
      if (!isObject(item) || typeof item.id !== "string" || !item.id.startsWith(LIVE_TAKE_PREFIX)) continue;
      seen.add(item.id);
      if (item.peaksDelta !== true) continue;

      const offset = typeof item.peaksDeltaOffset === "number" && item.peaksDeltaOffset >= 0 ? Math.floor(item.peaksDeltaOffset) : 0;
      const mins = numbers(item.waveformPeakMins) ?? [];
      const maxes = numbers(item.waveformPeakMaxes) ?? [];
      const minsRight = numbers(item.waveformPeakMinsRight);
      const maxesRight = numbers(item.waveformPeakMaxesRight);
      const intervalMs = typeof item.waveformPeakIntervalMs === "number" && item.waveformPeakIntervalMs > 0 ? item.waveformPeakIntervalMs : 20;

      let take = this.takes.get(item.id);
      if (!take || offset === 0) {
        take = { mins: [], maxes: [], minsRight: null, maxesRight: null, intervalMs };
        this.takes.set(item.id, take);
      }
      take.intervalMs = intervalMs;
      writeAt(take.mins, offset, mins);
      writeAt(take.maxes, offset, maxes);
      if (minsRight && maxesRight) {
        take.minsRight ??= [];
        take.maxesRight ??= [];
        writeAt(take.minsRight, offset, minsRight);
        writeAt(take.maxesRight, offset, maxesRight);
      }
      this.revision++;
    }

    for (const id of [...this.takes.keys()])
      if (!seen.has(id)) {
        this.takes.delete(id);
        this.revision++;
      }
  }

  /** The take's peaks so far, or null when it has none yet. */
  peaksOf(id: string): Peaks | null {
    const take = this.takes.get(id);
    if (!take || take.mins.length === 0) return null;
    return {
      mins: take.mins,
      maxes: take.maxes,
      minsRight: take.minsRight,
      maxesRight: take.maxesRight,
      intervalMs: take.intervalMs,
      durationMs: take.mins.length * take.intervalMs,
    };
  }
}
