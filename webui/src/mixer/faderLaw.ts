/** The fader law the native side uses for track, bus and master gains: a fader position p
    in 0..1 is exp((dB - 6) / 20), so position 1 is +6 dB, about 0.7408 is 0 dB, and
    -100 dB or less is silence (position 0). The page's fader moves over positions, so it
    feels exactly like the engine's fader. */

export const FADER_MAX_DB = 6;
/** The native side's silence: gains at or below it read back as this value. */
export const SILENCE_DB = -100;

export function positionOfDb(db: number): number {
  if (!Number.isFinite(db) || db <= SILENCE_DB) return 0;
  return Math.min(1, Math.exp((db - FADER_MAX_DB) / 20));
}

export function dbOfPosition(position: number): number {
  if (!(position > 0)) return SILENCE_DB;
  return Math.max(SILENCE_DB, 20 * Math.log(Math.min(1, position)) + FADER_MAX_DB);
}

/** The marks drawn beside a fader, each at its position on the scale. */
export const FADER_MARKS: { db: number; label: string; position: number }[] = [6, 0, -6, -12, -24, -48].map((db) => ({
  db,
  label: db > 0 ? `+${db}` : String(db),
  position: positionOfDb(db),
})).concat([{ db: SILENCE_DB, label: "-∞", position: 0 }]);

/** A gain as the strip shows it: one decimal, "-∞" for silence. */
export function formatDb(db: number): string {
  if (!Number.isFinite(db) || db <= SILENCE_DB) return "-∞";
  const rounded = Math.round(db * 10) / 10;
  return `${rounded > 0 ? "+" : ""}${rounded === 0 ? "0.0" : rounded.toFixed(1)}`;
}

/** A typed gain: "-6", "+3.5 dB", "-inf"/"-∞" for silence. Null when it is not a gain. */
export function parseDb(text: string): number | null {
  const cleaned = text.trim().replace(/\s*dB$/i, "");
  if (/^-?(inf|∞)$/i.test(cleaned)) return SILENCE_DB;
  if (!/^[+-]?(\d+(\.\d*)?|\.\d+)$/.test(cleaned)) return null;
  return Math.max(SILENCE_DB, Math.min(FADER_MAX_DB, Number(cleaned)));
}

/** Pans run from -1 (left) to 1 (right); the read-out names the side. */
export function formatPan(pan: number): string {
  const amount = Math.round(Math.abs(pan) * 100);
  if (amount === 0) return "C";
  return `${pan < 0 ? "L" : "R"}${amount}`;
}
