/** The static transfer curves of the dynamics effects: the steady output level (dB) for a
    steady input level (dB), from the same laws the processors run. Values are a type's
    parameters by id. */
export type Values = Record<string, number>;

const gainOfDb = (db: number) => (db <= -100 ? 0 : Math.pow(10, db / 20));
const dbOfGain = (gain: number) => (gain > 0 ? 20 * Math.log10(gain) : -Infinity);

/** The compressor's knee emulation: the threshold and ratio it runs with. */
export function compressorLaw(threshold: number, ratio: number, knee: number): { threshold: number; ratio: number } {
  return { threshold: threshold + 0.05 * knee, ratio: Math.max(1, ratio + (ratio - 1) * (knee / -40) * 0.35) };
}

/** Wet gain g (linear) blended with the dry signal at mix m (0..100), as dB. */
const mixed = (gainDb: number, mix: number) => dbOfGain(1 - mix / 100 + (mix / 100) * gainOfDb(gainDb));

export function compressorCurve(v: Values, inputDb: number): number {
  const law = compressorLaw(v.threshold, v.ratio, v.knee);
  const wetDb = inputDb > law.threshold ? law.threshold + (inputDb - law.threshold) / law.ratio : inputDb;
  const wetGainDb = wetDb - inputDb + v.makeupGain;
  return inputDb + mixed(wetGainDb, v.mix);
}

export function limiterCurve(v: Values, inputDb: number): number {
  return Math.min(inputDb + v.inputGain, v.ceiling);
}

export function gateCurve(v: Values, inputDb: number): number {
  return inputDb > v.threshold ? inputDb : inputDb + v.range;
}

export function expanderCurve(v: Values, inputDb: number): number {
  if (inputDb >= v.threshold) return inputDb;
  const below = Math.max(inputDb - v.threshold, -100);
  return inputDb + mixed(Math.max(v.range, (v.ratio - 1) * below), v.mix);
}

/** The de-esser's curve is that of its detector band: reduced above the threshold by the
    level over it, never by more than the range. */
export function deEsserCurve(v: Values, inputDb: number): number {
  return inputDb > v.threshold ? inputDb - Math.min(v.reduction, inputDb - v.threshold) : inputDb;
}

export const TRANSFER_CURVES: Record<string, (v: Values, inputDb: number) => number> = {
  COMPRESSOR: compressorCurve,
  LIMITER: limiterCurve,
  GATE: gateCurve,
  EXPANDER: expanderCurve,
  DE_ESSER: deEsserCurve,
};
