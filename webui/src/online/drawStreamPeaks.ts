import type { StreamPeaks } from "./streamPeaks";

/** One column of the stream's picture: the lowest and highest value of both sides under it. */
export interface PeakColumn {
  min: number;
  max: number;
}

/** The columns of a picture `width` pixels wide showing `durationSec` of the stream (at
    least what has arrived): each column takes the extremes of the buckets under it. */
export function peakColumns(peaks: StreamPeaks, width: number, durationSec: number): PeakColumn[] {
  const columns = Math.max(0, Math.floor(width));
  const buckets = peaks.leftMin.length;
  const span = Math.max(durationSec, buckets * peaks.bucketSec, 1e-9);
  const out: PeakColumn[] = [];
  for (let x = 0; x < columns; ++x) {
    const from = Math.floor(((x / columns) * span) / peaks.bucketSec);
    const to = Math.max(from + 1, Math.floor((((x + 1) / columns) * span) / peaks.bucketSec));
    if (from >= buckets) break;
    let min = 0;
    let max = 0;
    for (let b = from; b < Math.min(to, buckets); ++b) {
      min = Math.min(min, peaks.leftMin[b], peaks.rightMin[b]);
      max = Math.max(max, peaks.leftMax[b], peaks.rightMax[b]);
    }
    out.push({ min, max });
  }
  return out;
}

export interface StreamScene {
  width: number;
  height: number;
  columns: PeakColumn[];
  /** The play position as a fraction of the width (null: none). */
  position: number | null;
  colours: { background: string; wave: string; playhead: string };
}

/** Paints the stream's picture: one bar per column around the middle, and the play position. */
export function drawStreamPeaks(ctx: CanvasRenderingContext2D, scene: StreamScene): void {
  const { width, height, columns, colours } = scene;
  ctx.fillStyle = colours.background;
  ctx.fillRect(0, 0, width, height);
  const middle = height / 2;
  ctx.fillStyle = colours.wave;
  columns.forEach((column, x) => {
    const top = middle - column.max * middle;
    const bottom = middle - column.min * middle;
    ctx.fillRect(x, top, 1, Math.max(1, bottom - top));
  });
  if (scene.position !== null) {
    ctx.fillStyle = colours.playhead;
    ctx.fillRect(Math.round(scene.position * width), 0, 1, height);
  }
}
