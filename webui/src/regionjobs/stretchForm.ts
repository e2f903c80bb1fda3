/** The numbers of the "Time stretch and pitch" dialog: the factor and the new length kept in
    step at the session tempo, and the reason, if any, the request cannot be sent. */

export const maxStretchFactor = 10;
export const maxPitchSemitones = 24;

export interface StretchValues {
  factor: number;
  pitchSemitones: number;
}

/** A number typed by the user, or NaN when the text is not one. */
export function parseNumber(text: string): number {
  const trimmed = text.trim();
  return trimmed === "" ? Number.NaN : Number(trimmed);
}

/** Why the values cannot be sent, or null when they can. */
export function stretchProblem(values: StretchValues): string | null {
  if (!Number.isFinite(values.factor)) return "The stretch factor must be a number";
  if (values.factor <= 0 || values.factor > maxStretchFactor) return `The stretch factor must be above 0 and at most ${maxStretchFactor}`;
  if (!Number.isFinite(values.pitchSemitones)) return "The pitch must be a number of semitones";
  if (Math.abs(values.pitchSemitones) > maxPitchSemitones) return `The pitch must lie within ±${maxPitchSemitones} semitones`;
  return null;
}

export function lengthForFactor(regionSeconds: number, factor: number): number {
  return regionSeconds * factor;
}

export function factorForLength(regionSeconds: number, newSeconds: number): number {
  return regionSeconds > 0 ? newSeconds / regionSeconds : Number.NaN;
}

/** Seconds as bars and beats (beats with fractions) at a tempo and meter. */
export function secondsToBarsAndBeats(seconds: number, bpm: number, beatsPerBar: number): { bars: number; beats: number } {
  const totalBeats = (seconds * bpm) / 60;
  const bars = Math.floor(totalBeats / beatsPerBar + 1e-9);
  return { bars, beats: Math.max(0, totalBeats - bars * beatsPerBar) };
}

export function barsAndBeatsToSeconds(bars: number, beats: number, bpm: number, beatsPerBar: number): number {
  return ((bars * beatsPerBar + beats) * 60) / bpm;
}

/** The factor that brings a region of `regionBpm` to the session's tempo. */
export function factorToMatchTempo(regionBpm: number, sessionBpm: number): number {
  return sessionBpm > 0 ? regionBpm / sessionBpm : Number.NaN;
}

/** "+3 st 50 ct" style: semitones and the cents of their fraction. */
export function pitchText(semitones: number): string {
  if (!Number.isFinite(semitones)) return "";
  const cents = Math.round(semitones * 100);
  const sign = cents < 0 ? "−" : "+";
  const whole = Math.trunc(Math.abs(cents) / 100);
  const rest = Math.abs(cents) % 100;
  return `${sign}${whole} st${rest ? ` ${rest} ct` : ""}`;
}
