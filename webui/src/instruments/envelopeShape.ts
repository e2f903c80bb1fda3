/** The outline of an envelope for its plot: attack, decay to the sustain level, a held
    stretch and the release, as (seconds, level) corners; the amp envelope's level is drawn
    through its curve (level^exponent). */
export function envelopePoints(attackMs: number, decayMs: number, sustainPercent: number, releaseMs: number, exponent = 1, holdSeconds = 0.25): [number, number][] {
  const seconds = (ms: number) => Math.max(ms / 1000, 0.001);
  const sustain = Math.min(1, Math.max(0, sustainPercent / 100));
  const a = seconds(attackMs);
  const d = seconds(decayMs);
  const r = seconds(releaseMs);
  const shaped = (level: number) => level ** exponent;
  const points: [number, number][] = [[0, 0]];
  const steps = 16;
  // The linear level runs straight; the curve bends it, so each stretch is sampled.
  for (let i = 1; i <= steps; i++) points.push([(a * i) / steps, shaped(i / steps)]);
  for (let i = 1; i <= steps; i++) points.push([a + (d * i) / steps, shaped(1 - ((1 - sustain) * i) / steps)]);
  points.push([a + d + holdSeconds, shaped(sustain)]);
  for (let i = 1; i <= steps; i++) points.push([a + d + holdSeconds + (r * i) / steps, shaped(sustain * (1 - i / steps))]);
  return points;
}

/** A time as the plots label it: "250 ms", "1.50 s". */
export function formatSeconds(seconds: number): string {
  return seconds >= 1 ? `${seconds.toFixed(2)} s` : `${Math.round(seconds * 1000)} ms`;
}
