/** The magnitude of the synthesizer's two filter chains, as the page draws them: each stage
    is a topology-preserving design, which answers at frequency f exactly as its analog
    prototype at s = j tan(pi f / rate) / tan(pi cutoff / rate). */

export interface FilterSettings {
  /** 0..24 dB per octave, taken to the nearest 6. */
  slope: number;
  cutoffHz: number;
  /** 0..100: Q = 0.5 + 0.1 resonance, limited to 0.5..10. */
  resonance: number;
}

/** Which stages a slope runs: the resonant two-pole stage, and the extra stage after it. */
export function slopeStages(slope: number): { resonant: boolean; extra: "none" | "onePole" | "twoPole" } {
  const steps = Math.floor(Math.min(24, Math.max(0, slope)) / 6 + 0.5);
  return [
    { resonant: false, extra: "none" as const },
    { resonant: false, extra: "onePole" as const },
    { resonant: true, extra: "none" as const },
    { resonant: true, extra: "onePole" as const },
    { resonant: true, extra: "twoPole" as const },
  ][steps];
}

/** |H| in dB of one filter chain at `hz`; `highPass` picks the high-pass outputs. */
export function filterResponseDb(settings: FilterSettings, highPass: boolean, hz: number, rate = 48000): number {
  const stages = slopeStages(settings.slope);
  const cutoff = Math.min(20000, Math.max(20, settings.cutoffHz), rate * 0.499);
  const w = Math.tan((Math.PI * Math.min(hz, rate * 0.4999)) / rate) / Math.tan((Math.PI * cutoff) / rate);
  const q = Math.min(10, Math.max(0.5, 0.5 + 0.1 * settings.resonance));

  // Second order: |H|² = n / ((1 - w²)² + (w/Q)²), n = 1 (low-pass) or w⁴ (high-pass).
  const twoPole = (stageQ: number) => (highPass ? w ** 4 : 1) / ((1 - w * w) ** 2 + (w / stageQ) ** 2);
  // First order: |H|² = n / (1 + w²), n = 1 or w².
  const onePole = () => (highPass ? w * w : 1) / (1 + w * w);

  let power = 1;
  if (stages.resonant) power *= twoPole(q);
  if (stages.extra === "onePole") power *= onePole();
  else if (stages.extra === "twoPole") power *= twoPole(0.5);
  return 10 * Math.log10(Math.max(power, 1e-30));
}

/** The response of both chains in series (high-pass then low-pass). */
export function synthFilterResponseDb(highPass: FilterSettings, lowPass: FilterSettings, hz: number, rate = 48000): number {
  return filterResponseDb(highPass, true, hz, rate) + filterResponseDb(lowPass, false, hz, rate);
}
