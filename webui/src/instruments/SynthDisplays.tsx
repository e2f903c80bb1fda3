import { HEIGHT, token, usePicture, WIDTH } from "../effects/EffectDisplays";
import { envelopePoints, formatSeconds } from "./envelopeShape";
import { synthFilterResponseDb } from "./filterResponse";

type Values = Record<string, number>;

const LOWEST_HZ = 20;
const HIGHEST_HZ = 20000;
const FLOOR_DB = -48;
const CEILING_DB = 24;

const formatHz = (hz: number) => (hz >= 1000 ? `${Number((hz / 1000).toFixed(2))} kHz` : `${Math.round(hz)} Hz`);

/** The magnitude of both filter chains at their base cutoffs, resonances and slopes,
    20 Hz to 20 kHz on a log axis, -48 to +24 dB. */
export function FilterResponsePlot({ values, owner }: { values: Values; owner: string }) {
  const high = { slope: values.hpfSlope, cutoffHz: values.hpfCutoff, resonance: values.hpfResonance };
  const low = { slope: values.lpfSlope, cutoffHz: values.lpfCutoff, resonance: values.lpfResonance };
  const ref = usePicture(
    (ctx, style) => {
      const x = (hz: number) => (Math.log(hz / LOWEST_HZ) / Math.log(HIGHEST_HZ / LOWEST_HZ)) * WIDTH;
      const y = (db: number) => ((CEILING_DB - Math.min(CEILING_DB, Math.max(FLOOR_DB, db))) / (CEILING_DB - FLOOR_DB)) * HEIGHT;
      ctx.fillStyle = token(style, "--meter-bg", "#000");
      ctx.fillRect(0, 0, WIDTH, HEIGHT);
      ctx.strokeStyle = token(style, "--border", "#444");
      ctx.lineWidth = 1;
      ctx.beginPath();
      for (const hz of [100, 1000, 10000]) {
        ctx.moveTo(x(hz), 0);
        ctx.lineTo(x(hz), HEIGHT);
      }
      for (const db of [-24, 0]) {
        ctx.moveTo(0, y(db));
        ctx.lineTo(WIDTH, y(db));
      }
      ctx.stroke();
      ctx.strokeStyle = token(style, "--accent", "#4cc2ff");
      ctx.lineWidth = 2;
      ctx.beginPath();
      for (let i = 0; i <= WIDTH; i++) {
        const hz = LOWEST_HZ * (HIGHEST_HZ / LOWEST_HZ) ** (i / WIDTH);
        const yy = y(synthFilterResponseDb(high, low, hz));
        if (i === 0) ctx.moveTo(i, yy);
        else ctx.lineTo(i, yy);
      }
      ctx.stroke();
    },
    [high.slope, high.cutoffHz, high.resonance, low.slope, low.cutoffHz, low.resonance],
  );
  const summary = `high-pass ${Math.round(high.slope)} dB/oct at ${formatHz(high.cutoffHz)}, low-pass ${Math.round(low.slope)} dB/oct at ${formatHz(low.cutoffHz)}`;
  return (
    <figure class="effect-figure">
      <canvas ref={ref} class="effect-picture" style={{ width: `${WIDTH}px`, height: `${HEIGHT}px` }} role="img" aria-label={`Filter response of ${owner}: ${summary}`} />
      <figcaption class="muted">{summary}</figcaption>
    </figure>
  );
}

/** One envelope's outline: attack, decay, a held sustain and the release. */
export function EnvelopePlot({ label, attack, decay, sustain, release, exponent = 1 }: { label: string; attack: number; decay: number; sustain: number; release: number; exponent?: number }) {
  const points = envelopePoints(attack, decay, sustain, release, exponent);
  const total = points[points.length - 1][0];
  const ref = usePicture(
    (ctx, style) => {
      ctx.fillStyle = token(style, "--meter-bg", "#000");
      ctx.fillRect(0, 0, WIDTH, HEIGHT);
      ctx.strokeStyle = token(style, "--accent", "#4cc2ff");
      ctx.lineWidth = 2;
      ctx.beginPath();
      points.forEach(([t, level], i) => {
        const px = (t / total) * (WIDTH - 4) + 2;
        const py = HEIGHT - 4 - level * (HEIGHT - 8);
        if (i === 0) ctx.moveTo(px, py);
        else ctx.lineTo(px, py);
      });
      ctx.stroke();
    },
    [attack, decay, sustain, release, exponent],
  );
  const summary = `attack ${formatSeconds(Math.max(attack, 1) / 1000)}, decay ${formatSeconds(Math.max(decay, 1) / 1000)}, sustain ${Math.round(sustain)}%, release ${formatSeconds(Math.max(release, 1) / 1000)}`;
  return (
    <figure class="effect-figure">
      <canvas ref={ref} class="effect-picture envelope-picture" style={{ width: `${WIDTH}px`, height: `${HEIGHT / 2}px` }} role="img" aria-label={`${label}: ${summary}`} />
      <figcaption class="muted">{summary}</figcaption>
    </figure>
  );
}
