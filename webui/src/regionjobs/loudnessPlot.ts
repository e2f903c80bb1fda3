/** The scales of the loudness plot: levels in dBFS from a floor of −100 to 0 up the plot,
    bins along it. */

export const floorDb = -100;

/** A level as the plot shows it: never below the floor, never above 0; not a number reads as the floor. */
export function clampDb(db: number): number {
  return Number.isFinite(db) ? Math.min(0, Math.max(floorDb, db)) : floorDb;
}

/** The height of a level, 0 at the bottom (the floor) to `height` at 0 dBFS. */
export function yOfDb(db: number, height: number, topDb = 0, bottomDb = floorDb): number {
  const clamped = Math.min(topDb, Math.max(bottomDb, clampDb(db)));
  return height - ((clamped - bottomDb) / (topDb - bottomDb)) * height;
}

/** The left edge of bin `index` of `count` across `width`. */
export function xOfBin(index: number, count: number, width: number): number {
  return count > 0 ? (index / count) * width : 0;
}

/** The plot's range: from a little below the quietest level shown (in steps of 10 dB, at the
    floor at most) to 0. */
export function dbRange(levels: readonly number[]): { bottom: number; top: number } {
  const audible = levels.filter((db) => Number.isFinite(db) && db > floorDb);
  if (audible.length === 0) return { bottom: floorDb, top: 0 };
  return { bottom: Math.max(floorDb, Math.floor(Math.min(...audible) / 10) * 10 - 10), top: 0 };
}

export function dbText(db: number): string {
  return clampDb(db) <= floorDb ? "−∞ dBFS" : `${clampDb(db).toFixed(1)} dBFS`.replace("-", "−");
}
