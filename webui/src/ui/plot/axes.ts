/** The scales of the page's plots: where a value goes across or down a plot area, and the
    ticks with their labels. Pure: the drawing reads these, tests check them. */

/** A linear scale from a domain [from, to] onto [0, length] pixels. */
export interface LinearScale {
  from: number;
  to: number;
  length: number;
  /** The domain value at pixel 0 is drawn at the far end (y: larger values higher up). */
  flipped?: boolean;
}

/** The pixel of a value, clamped to the scale's ends. */
export function linearPixel(scale: LinearScale, value: number): number {
  const span = scale.to - scale.from;
  const t = span === 0 ? 0 : Math.min(1, Math.max(0, (value - scale.from) / span));
  return (scale.flipped ? 1 - t : t) * scale.length;
}

/** A logarithmic frequency scale from `lowHz` to `highHz` onto [0, length]. */
export interface LogScale {
  lowHz: number;
  highHz: number;
  length: number;
}

/** The pixel of a frequency, clamped to the scale's ends. */
export function logPixel(scale: LogScale, hz: number): number {
  if (!(hz > 0)) return 0;
  const t = Math.log(hz / scale.lowHz) / Math.log(scale.highHz / scale.lowHz);
  return Math.min(1, Math.max(0, t)) * scale.length;
}

export interface Tick {
  value: number;
  label: string;
}

/** Ticks of a time axis in seconds: a round step that gives about `count` of them. */
export function timeTicks(startSeconds: number, endSeconds: number, count = 6): Tick[] {
  const span = endSeconds - startSeconds;
  if (!(span > 0)) return [];
  const steps = [0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800];
  const step = steps.find((s) => span / s <= count) ?? 3600;
  const ticks: Tick[] = [];
  for (let t = Math.ceil(startSeconds / step - 1e-9) * step; t <= endSeconds + 1e-9; t += step)
    ticks.push({ value: t, label: formatSeconds(t, step) });
  return ticks;
}

/** "0:16" on minute scales, "2.5 s" below them. */
export function formatSeconds(seconds: number, step: number): string {
  if (step >= 15) {
    const whole = Math.round(seconds);
    return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
  }
  const decimals = step < 1 ? 1 : 0;
  return `${(Math.round(seconds * 10) / 10).toFixed(decimals)} s`;
}

/** Ticks of a decibel axis every `step` dB from the top down. */
export function decibelTicks(minDb: number, maxDb: number, step: number): Tick[] {
  const ticks: Tick[] = [];
  for (let db = Math.floor(maxDb / step) * step; db >= minDb - 1e-9; db -= step) ticks.push({ value: db, label: `${db > 0 ? "+" : ""}${db}` });
  return ticks;
}

/** The octave frequencies a log axis is labelled with, inside [lowHz, highHz]. */
export function frequencyTicks(lowHz: number, highHz: number): Tick[] {
  return [31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000].filter((hz) => hz >= lowHz && hz <= highHz).map((hz) => ({ value: hz, label: formatHertz(hz) }));
}

/** "250 Hz", "31.5 Hz", "1 kHz", "12.5 kHz". */
export function formatHertz(hz: number): string {
  if (hz >= 1000) return `${trimZeros((hz / 1000).toFixed(hz >= 10000 ? 1 : 2))} kHz`;
  return `${trimZeros(hz.toFixed(hz < 100 ? 1 : 0))} Hz`;
}

function trimZeros(text: string): string {
  return text.includes(".") ? text.replace(/\.?0+$/, "") : text;
}
