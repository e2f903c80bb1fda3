import { isObject } from "../bridge/errors";

/** The levels of one track in a meter frame: linear, 0..1 (1 is full scale). */
export interface TrackLevels {
  peakL: number;
  peakR: number;
  rmsL: number;
  rmsR: number;
}

/** The lowest level a meter shows; quieter is an empty meter. */
export const METER_FLOOR_DB = -60;
export const PEAK_HOLD_MS = 1500;
/** How fast a held peak falls once its hold time is over. */
export const PEAK_FALL_DB_PER_SECOND = 20;

export function dbOfLevel(level: number): number {
  if (!(level > 0)) return -Infinity;
  return 20 * Math.log10(level);
}

/** Height of a level on the meter, 0 (floor or silence) to 1 (full scale), linear in dB. */
export function meterFraction(db: number): number {
  if (!(db > METER_FLOOR_DB)) return 0;
  return Math.min(1, (db - METER_FLOOR_DB) / -METER_FLOOR_DB);
}

/** The levels of every track in a "meterFrame", by track id (the master is "999").
    Levels that are not numbers read as silence; elements without an id are skipped. */
export function levelsByTrack(frame: unknown): Map<string, TrackLevels> {
  const levels = new Map<string, TrackLevels>();
  if (!isObject(frame) || !Array.isArray(frame.tracks)) return levels;
  const level = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? Math.max(0, value) : 0);
  for (const row of frame.tracks) {
    if (!isObject(row) || (typeof row.trackId !== "number" && typeof row.trackId !== "string")) continue;
    levels.set(String(row.trackId), { peakL: level(row.peakL), peakR: level(row.peakR), rmsL: level(row.rmsL), rmsR: level(row.rmsR) });
  }
  return levels;
}

/** What one channel of a meter remembers between frames: the held peak, and whether it
    reached full scale since the user last cleared the clip light. */
export interface ChannelHold {
  heldDb: number;
  heldAt: number;
  clipped: boolean;
}

export const EMPTY_HOLD: ChannelHold = { heldDb: -Infinity, heldAt: 0, clipped: false };

/** The hold after a new peak at time `now` (ms): a higher peak is held for PEAK_HOLD_MS,
    then the held value falls towards the signal. A peak at full scale lights the clip
    light, which stays lit until cleared. */
export function advanceHold(hold: ChannelHold, peakLevel: number, now: number): ChannelHold {
  const db = dbOfLevel(peakLevel);
  const clipped = hold.clipped || peakLevel >= 1;
  if (db >= hold.heldDb) return { heldDb: db, heldAt: now, clipped };

  const overdue = now - hold.heldAt - PEAK_HOLD_MS;
  if (overdue <= 0) return { ...hold, clipped };
  const fallen = hold.heldDb - (overdue / 1000) * PEAK_FALL_DB_PER_SECOND;
  return fallen <= db || fallen <= METER_FLOOR_DB
    ? { heldDb: db, heldAt: now, clipped }
    : { heldDb: fallen, heldAt: hold.heldAt, clipped };
}

/** The held peak as the strip prints it: one decimal, "-∞" below the meter's floor. */
export function formatPeak(db: number): string {
  if (!(db > METER_FLOOR_DB)) return "-∞";
  return (Math.round(db * 10) / 10).toFixed(1);
}
