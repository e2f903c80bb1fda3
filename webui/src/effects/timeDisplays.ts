import { isOn, NOTE_VALUE_BEATS } from "../plugins/controls/parameterValues";

type Values = Record<string, number>;

/** One repeat of a delay side: when it sounds (ms after the input) and its level (0..1, the wet share times the feedback so far). */
export interface DelayTap {
  ms: number;
  level: number;
}

/** The longest time a delay line holds, in ms. */
export const DELAY_MAXIMUM_MS = 5000;

/** The two sides' delay times in ms as the delay plays them: free times or note values at the tempo, the right following the left when linked, at most 5 s. */
export function delayTimesMs(values: Values, bpm: number): { left: number; right: number } {
  const linked = isOn(values.sync);
  let left = values.delayTimeLeft;
  let right = linked ? left : values.delayTimeRight;
  if (isOn(values.tempoSync)) {
    const beats = (index: number) => NOTE_VALUE_BEATS[Math.min(15, Math.max(0, Math.round(index)))];
    const msPerBeat = 60000 / (bpm > 0 ? bpm : 120);
    const leftIndex = values.noteValueLeft;
    left = beats(leftIndex) * msPerBeat;
    right = beats(linked ? leftIndex : values.noteValueRight) * msPerBeat;
  }
  return { left: Math.min(left, DELAY_MAXIMUM_MS), right: Math.min(right, DELAY_MAXIMUM_MS) };
}

/** The repeats of one side within `windowMs`, the feedback filter aside. */
export function delayTaps(timeMs: number, values: Values, windowMs: number): DelayTap[] {
  const feedback = Math.min(0.95, Math.max(0, values.feedback / 100));
  const mix = Math.min(1, Math.max(0, values.mix / 100));
  const taps: DelayTap[] = [];
  for (let k = 1; timeMs > 0 && k * timeMs <= windowMs && taps.length < 200; ++k) {
    const level = mix * feedback ** (k - 1);
    if (level < 0.001) break;
    taps.push({ ms: k * timeMs, level });
  }
  return taps;
}

/** The reverb's decay drawn as a level in dB at `ms` after the input: silent through the pre-delay, then falling by 60 dB over Decay. */
export function reverbEnvelopeDb(values: Values, ms: number): number {
  const pre = Math.max(0, values.predelay);
  if (ms < pre) return -Infinity;
  const decayMs = Math.max(0.01, values.decay) * 1000;
  return (-60 * (ms - pre)) / decayMs;
}
