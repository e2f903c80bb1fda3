/** The equaliser's summed magnitude response, from the same designs its bands run. */
import type { Values } from "./transferCurves";

/** b0, b1, b2, a0, a1, a2 of one section. */
type Section = [number, number, number, number, number, number];

const passSection = (highPass: boolean, t: number, inverseQ: number): Section => {
  const n = highPass ? t : 1 / t;
  const c = 1 / (1 + inverseQ * n + n * n);
  const a2 = c * (1 - inverseQ * n + n * n);
  return highPass ? [c, -2 * c, c, 1, 2 * c * (n * n - 1), a2] : [c, 2 * c, c, 1, 2 * c * (1 - n * n), a2];
};

const firstOrder = (highPass: boolean, t: number): Section => (highPass ? [1, -1, 0, t + 1, t - 1, 0] : [t, t, 0, t + 1, t - 1, 0]);

/** The sections of band j (0..6) as the values set it, or none when the band is off. */
export function bandSections(values: Values, j: number, sampleRate: number): Section[] {
  const id = `band${j}`;
  if (!(values[`${id}Enabled`] >= 0.5)) return [];
  const f = Math.min(Math.min(Math.max(values[`${id}Freq`], 20), 20000), 0.49 * sampleRate);
  if (j === 0 || j === 6) {
    const highPass = j === 0;
    if (values[`${id}Type`] >= 0.5) {
      const q = Math.min(Math.max(values[`${id}NotchQ`], 0.1), 10);
      const n = 1 / Math.tan((Math.PI * f) / sampleRate);
      const c = 1 / (1 + n / q + n * n);
      const b0 = c * (1 + n * n);
      const b1 = 2 * c * (1 - n * n);
      return [[b0, b1, b0, 1, b1, c * (1 - n / q + n * n)]];
    }
    const t = Math.tan((Math.PI * f) / sampleRate);
    const slope = Math.min(3, Math.max(0, Math.round(values[`${id}Slope`])));
    if (slope === 0) return [firstOrder(highPass, t)];
    if (slope === 1) return [passSection(highPass, t, 1.4142135)];
    if (slope === 2) return [firstOrder(highPass, t), passSection(highPass, t, 1)];
    return [passSection(highPass, t, 1.847759), passSection(highPass, t, 0.76536685)];
  }

  const gainDb = values[`${id}Gain`];
  const linear = gainDb <= -100 ? 0 : Math.pow(10, gainDb / 20);
  const a = Math.sqrt(Math.max(linear, 1e-15));
  const w = (2 * Math.PI * Math.max(f, 2)) / sampleRate;
  const cw = Math.cos(w);
  const sw = Math.sin(w);
  const shelf = (j === 1 || j === 5) && values[`${id}Type`] < 0.5;
  const q = Math.max(values[`${id}Q`], 0.1);
  if (shelf) {
    const beta = (sw * Math.sqrt(a)) / Math.min(q, 2);
    if (j === 1)
      return [[a * (a + 1 - (a - 1) * cw + beta), 2 * a * (a - 1 - (a + 1) * cw), a * (a + 1 - (a - 1) * cw - beta), a + 1 + (a - 1) * cw + beta, -2 * (a - 1 + (a + 1) * cw), a + 1 + (a - 1) * cw - beta]];
    return [[a * (a + 1 + (a - 1) * cw + beta), -2 * a * (a - 1 + (a + 1) * cw), a * (a + 1 + (a - 1) * cw - beta), a + 1 - (a - 1) * cw + beta, 2 * (a - 1 - (a + 1) * cw), a + 1 - (a - 1) * cw - beta]];
  }
  const alpha = sw / (2 * q);
  return [[1 + alpha * a, -2 * cw, 1 - alpha * a, 1 + alpha / a, -2 * cw, 1 - alpha / a]];
}

/** |H| of one section at `hz`, in dB. */
function sectionDb([b0, b1, b2, a0, a1, a2]: Section, hz: number, sampleRate: number): number {
  const w = (2 * Math.PI * hz) / sampleRate;
  const c1 = Math.cos(w), s1 = Math.sin(w), c2 = Math.cos(2 * w), s2 = Math.sin(2 * w);
  const nr = b0 + b1 * c1 + b2 * c2, ni = -(b1 * s1 + b2 * s2);
  const dr = a0 + a1 * c1 + a2 * c2, di = -(a1 * s1 + a2 * s2);
  return 10 * Math.log10((nr * nr + ni * ni) / (dr * dr + di * di));
}

/** The EQ's summed response at `hz`, in dB (the polarity switch does not change it). */
export function eqResponseDb(values: Values, hz: number, sampleRate = 48000): number {
  let db = 0;
  for (let j = 0; j < 7; ++j) for (const section of bandSections(values, j, sampleRate)) db += sectionDb(section, hz, sampleRate);
  return db;
}

/** Where the curve's picture puts frequencies (log, 20 Hz to 20 kHz) and gains (+/-24 dB). */
export const EQ_PLOT = { width: 296, height: 132, rangeDb: 24 };

export const xOfHz = (hz: number) => (Math.log10(Math.max(20, hz) / 20) / 3) * EQ_PLOT.width;
export const hzOfX = (x: number) => 20 * Math.pow(1000, x / EQ_PLOT.width);
export const yOfDb = (db: number) => EQ_PLOT.height / 2 - (Math.max(-EQ_PLOT.rangeDb, Math.min(EQ_PLOT.rangeDb, db)) / EQ_PLOT.rangeDb) * (EQ_PLOT.height / 2 - 4);
/** Decibels per pixel of vertical movement. */
export const DB_PER_PIXEL = EQ_PLOT.rangeDb / (EQ_PLOT.height / 2 - 4);

/** What a key does to a focused band handle: Up/Down move the gain by 1 dB (0.1 with Shift),
    Left/Right the frequency by a twelfth of an octave (a 48th with Shift); null for other keys. */
export function handleKeyEdit(values: Values, band: number, key: string, fine: boolean): Record<string, number> | null {
  const id = `band${band}`;
  const hasGain = band >= 1 && band <= 5;
  switch (key) {
    case "ArrowUp":
    case "ArrowDown":
      if (!hasGain) return null;
      return { [`${id}Gain`]: (values[`${id}Gain`] ?? 0) + (key === "ArrowUp" ? 1 : -1) * (fine ? 0.1 : 1) };
    case "ArrowLeft":
    case "ArrowRight":
      return { [`${id}Freq`]: values[`${id}Freq`] * Math.pow(2, (key === "ArrowRight" ? 1 : -1) / (fine ? 48 : 12)) };
    default:
      return null;
  }
}
