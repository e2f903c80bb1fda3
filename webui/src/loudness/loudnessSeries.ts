import type { LoudnessMeasurement, TrackLevels } from "../bridge/measurementApi";
import { isTrackError } from "../bridge/measurementApi";
import { linearPixel, type LinearScale } from "../ui/plot/axes";

/** Silence in the level curves: the native side never reports less. */
export const FLOOR_DB = -100;

/** The level plot's lowest line: quieter points (and silence) sit on it. */
export const PLOT_FLOOR_DB = -60;

/** The two curves the page adds to the measured points: energy averages over windows of
    these lengths, each ending at its point. */
export const AVERAGE_WINDOWS = [
  { name: "RMS 400 ms", ms: 400 },
  { name: "RMS 3 s", ms: 3000 },
] as const;

/** The start time of each point, seconds. */
export function pointTimes(startSeconds: number, intervalMs: number, count: number): number[] {
  return Array.from({ length: count }, (_, i) => startSeconds + (i * intervalMs) / 1000);
}

/** The energy average of the last `windowMs` of points at each point (null until a whole
    window has passed), or null when the window is not a whole number of points. */
export function energyAverage(rmsDb: number[], intervalMs: number, windowMs: number): (number | null)[] | null {
  const ratio = windowMs / intervalMs;
  const points = Math.round(ratio);
  if (points < 1 || Math.abs(ratio - points) > 1e-9) return null;

  const energies = rmsDb.map((db) => Math.pow(10, Math.max(FLOOR_DB, db) / 10));
  let sum = 0;
  return energies.map((energy, i) => {
    sum += energy;
    if (i >= points) sum -= energies[i - points];
    if (i < points - 1) return null;
    return Math.max(FLOOR_DB, 10 * Math.log10(Math.max(sum / points, 0)));
  });
}

/** Where a track's curves go on a plot of `width` x `height` over [startSeconds, endSeconds]. */
export interface LevelPlotGeometry {
  width: number;
  height: number;
  startSeconds: number;
  endSeconds: number;
  /** The top line, dBFS: 0, or above it when a peak went over. */
  maxDb: number;
}

export function levelScales(geometry: LevelPlotGeometry): { x: LinearScale; y: LinearScale } {
  return {
    x: { from: geometry.startSeconds, to: geometry.endSeconds, length: geometry.width },
    y: { from: PLOT_FLOOR_DB, to: geometry.maxDb, length: geometry.height, flipped: true },
  };
}

/** The top line for these tracks: 0 dBFS, or the next 3 dB step above a louder peak. */
export function plotCeilingDb(tracks: TrackLevels[]): number {
  const loudest = Math.max(0, ...tracks.map((t) => t.maxPeakDb));
  return loudest > 0 ? Math.ceil(loudest / 3) * 3 : 0;
}

/** The pixel points of one curve; points without a value (averages before their first
    whole window) are left out. */
export function levelCoordinates(values: (number | null)[], times: number[], geometry: LevelPlotGeometry): { x: number; y: number }[] {
  const { x, y } = levelScales(geometry);
  const points: { x: number; y: number }[] = [];
  values.forEach((db, i) => {
    if (db !== null) points.push({ x: linearPixel(x, times[i]), y: linearPixel(y, db) });
  });
  return points;
}

/** The points whose peak reached full scale. */
export function clippedPoints(peakDb: number[]): number[] {
  return peakDb.flatMap((db, i) => (db >= 0 ? [i] : []));
}

/** A level as a table cell: two decimals, "-∞" for silence. */
export function levelText(db: number): string {
  return db <= FLOOR_DB ? "-∞" : db.toFixed(2);
}

/** The "Level over time" table: a time column, then each track's RMS and peak. */
export function levelRows(measurement: LoudnessMeasurement, nameOf: (trackId: string) => string) {
  const tracks = measurement.tracks.filter((t): t is TrackLevels => !isTrackError(t));
  const count = Math.max(0, ...tracks.map((t) => t.rmsDb.length));
  const times = pointTimes(measurement.startSeconds, measurement.intervalMs, count);
  return {
    headers: ["Time (s)", ...tracks.flatMap((t) => [`${nameOf(t.trackId)} RMS (dBFS)`, `${nameOf(t.trackId)} peak (dBFS)`])],
    rows: times.map((time, i) => [time.toFixed(2), ...tracks.flatMap((t) => [levelText(t.rmsDb[i] ?? FLOOR_DB), levelText(t.peakDb[i] ?? FLOOR_DB)])]),
  };
}
