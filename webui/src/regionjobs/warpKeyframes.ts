/** The keyframes that warp a region's beats onto a steady tempo: the k-th beat kept after the
    first lands k beats of the target tempo after it; the start stays at 0 and the end follows the last
    beat at the overall ratio. Beats that would make time run backwards or stretch a segment
    by more than 4× either way are left out. */

export interface Keyframe {
  sourceSec: number;
  targetSec: number;
}

export interface WarpPlan {
  keyframes: Keyframe[];
  outputDurationSec: number;
  /** The beats that were used, in source seconds (for drawing). */
  usedBeats: number[];
}

const minRatio = 0.25;
const maxRatio = 4;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

/** The plan for `beats` (source seconds, ascending) in a file of `durationSec`, or null when
    there are fewer than two beats inside the file or no usable map. */
export function planWarp(beats: readonly number[], durationSec: number, targetBpm: number): WarpPlan | null {
  const inside = beats.filter((b) => Number.isFinite(b) && b > 0 && b < durationSec);
  if (inside.length < 2 || !(targetBpm > 0) || !(durationSec > 0)) return null;

  const targetBeat = 60 / targetBpm;
  const intervals = inside.slice(1).map((b, i) => b - inside[i]);
  const overallRatio = targetBeat / median(intervals);

  const first = inside[0];
  const keyframes: Keyframe[] = [{ sourceSec: 0, targetSec: 0 }];
  const usedBeats: number[] = [];
  const fits = (from: Keyframe, to: Keyframe) => {
    const source = to.sourceSec - from.sourceSec;
    const target = to.targetSec - from.targetSec;
    if (!(source > 0 && target > 0)) return false;
    const ratio = target / source;
    return ratio >= minRatio && ratio <= maxRatio;
  };

  for (const beat of inside) {
    // Counted in the beats kept, so a stray detection does not push the rest along.
    const candidate = { sourceSec: beat, targetSec: first + usedBeats.length * targetBeat };
    if (fits(keyframes[keyframes.length - 1], candidate)) {
      keyframes.push(candidate);
      usedBeats.push(beat);
    }
  }

  const last = keyframes[keyframes.length - 1];
  const ratio = Math.min(maxRatio, Math.max(minRatio, overallRatio));
  const end = { sourceSec: durationSec, targetSec: last.targetSec + (durationSec - last.sourceSec) * ratio };
  keyframes.push(end);
  if (usedBeats.length < 2) return null;
  return { keyframes, outputDurationSec: end.targetSec, usedBeats };
}

/** Where a moment of the source lands under the keyframes (linear between them). */
export function mapTime(keyframes: readonly Keyframe[], sourceSec: number): number {
  if (keyframes.length === 0) return sourceSec;
  for (let i = 1; i < keyframes.length; i++) {
    const a = keyframes[i - 1], b = keyframes[i];
    if (sourceSec <= b.sourceSec || i === keyframes.length - 1)
      return a.targetSec + ((sourceSec - a.sourceSec) * (b.targetSec - a.targetSec)) / (b.sourceSec - a.sourceSec);
  }
  return sourceSec;
}
