import { useEffect, useRef, useState } from "preact/hooks";
import type { BridgeClient } from "../bridge/client";
import type { PushDispatcher } from "../bridge/pushes";
import { useInsertTelemetry } from "../plugins/useInsertTelemetry";
import { NOTE_VALUE_LABELS } from "../plugins/controls/parameterValues";
import { Meter, NO_LIVE_READINGS } from "../plugins/controls/Meter";
import { tooltip } from "../ui/Tooltip";
import type { EffectDescriptor } from "./descriptors";
import { EqCurveEditor } from "./EqCurveEditor";
import { lfoRateHz, lfoValue } from "./lfoShapes";
import { LiveReadings, scopePoint, telemetryKindsOf, withLiveReadings } from "./liveReadings";
import { delayTaps, delayTimesMs, reverbEnvelopeDb } from "./timeDisplays";
import { TRANSFER_CURVES, Values } from "./transferCurves";

/** The size of an editor's pictures, in CSS pixels. */
export const WIDTH = 296;
export const HEIGHT = 132;

/** A fixed-size canvas (`width` x `height` CSS pixels) drawn again whenever `deps` change,
    at the device's pixel density. */
export function usePicture(draw: (ctx: CanvasRenderingContext2D, style: CSSStyleDeclaration) => void, deps: unknown[], width = WIDTH, height = HEIGHT) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const canvas = ref.current;
    const ctx = canvas?.getContext("2d");
    if (!canvas || !ctx) return;
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, width, height);
    draw(ctx, getComputedStyle(canvas));
  }, deps);
  return ref;
}

export const token = (style: CSSStyleDeclaration, name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;

/** The lowest level the transfer curve shows. */
const CURVE_FLOOR_DB = -80;

/** The static transfer curve of a dynamics effect, output over input from -80 to 0 dB,
    with the unity line for comparison. */
function TransferCurve({ descriptor, values, owner, inputDb }: { descriptor: EffectDescriptor; values: Values; owner: string; inputDb?: number }) {
  const curve = TRANSFER_CURVES[descriptor.type];
  const key = JSON.stringify(values);
  const ref = usePicture(
    (ctx, style) => {
      const x = (db: number) => ((db - CURVE_FLOOR_DB) / -CURVE_FLOOR_DB) * WIDTH;
      const y = (db: number) => HEIGHT - ((Math.max(CURVE_FLOOR_DB, Math.min(0, db)) - CURVE_FLOOR_DB) / -CURVE_FLOOR_DB) * HEIGHT;
      ctx.fillStyle = token(style, "--meter-bg", "#000");
      ctx.fillRect(0, 0, WIDTH, HEIGHT);
      ctx.strokeStyle = token(style, "--border", "#444");
      ctx.lineWidth = 1;
      for (let db = -60; db < 0; db += 20) {
        ctx.beginPath();
        ctx.moveTo(x(db), 0);
        ctx.lineTo(x(db), HEIGHT);
        ctx.moveTo(0, y(db));
        ctx.lineTo(WIDTH, y(db));
        ctx.stroke();
      }
      ctx.setLineDash([3, 3]);
      ctx.beginPath();
      ctx.moveTo(x(CURVE_FLOOR_DB), y(CURVE_FLOOR_DB));
      ctx.lineTo(x(0), y(0));
      ctx.stroke();
      ctx.setLineDash([]);
      if (!curve) return;
      ctx.strokeStyle = token(style, "--accent", "#4f9cf9");
      ctx.lineWidth = 2;
      ctx.beginPath();
      for (let i = 0; i <= 160; ++i) {
        const input = CURVE_FLOOR_DB + (i / 160) * -CURVE_FLOOR_DB;
        const output = curve(values, input);
        if (i === 0) ctx.moveTo(x(input), y(output));
        else ctx.lineTo(x(input), y(output));
      }
      ctx.stroke();
      if (inputDb === undefined || inputDb < CURVE_FLOOR_DB) return;
      const input = Math.min(0, inputDb);
      ctx.fillStyle = token(style, "--meter-hold", "#fff");
      ctx.beginPath();
      ctx.arc(x(input), y(curve(values, input)), 4, 0, 2 * Math.PI);
      ctx.fill();
    },
    [descriptor.type, key, inputDb === undefined ? null : Math.round(inputDb * 10)],
  );
  const at = (db: number) => (curve ? curve(values, db) : db);
  const summary = `Output ${at(-40).toFixed(1)} dB at -40 dB in, ${at(-20).toFixed(1)} dB at -20 dB in, ${at(0).toFixed(1)} dB at 0 dB in`;
  return <canvas ref={ref} class="effect-picture" style={{ width: `${WIDTH}px`, height: `${HEIGHT}px` }} role="img" aria-label={`Transfer curve of ${owner}: ${summary}`} />;
}

/** Two cycles of the LFO's shape, with its rate (free, or from the note value at the tempo). */
function LfoPreview({ values, owner, bpm }: { values: Values; owner: string; bpm: number }) {
  const synced = values.tempoSync >= 0.5;
  const hz = lfoRateHz(values.rate ?? values.lfoRate, synced, values.noteValue, bpm);
  const shape = values.waveform ?? values.lfoWaveform ?? 0;
  const ref = usePicture(
    (ctx, style) => {
      ctx.fillStyle = token(style, "--meter-bg", "#000");
      ctx.fillRect(0, 0, WIDTH, HEIGHT);
      ctx.strokeStyle = token(style, "--border", "#444");
      ctx.beginPath();
      ctx.moveTo(0, HEIGHT / 2);
      ctx.lineTo(WIDTH, HEIGHT / 2);
      ctx.stroke();
      ctx.strokeStyle = token(style, "--accent", "#4f9cf9");
      ctx.lineWidth = 2;
      ctx.beginPath();
      for (let i = 0; i <= WIDTH; ++i) {
        const phase = ((i / WIDTH) * 2) % 1;
        const yy = HEIGHT / 2 - lfoValue(shape, phase) * (HEIGHT / 2 - 8);
        if (i === 0) ctx.moveTo(i, yy);
        else ctx.lineTo(i, yy);
      }
      ctx.stroke();
    },
    [shape],
  );
  const shapeName = ["Sine", "Triangle", "Square", "Saw"][Math.round(shape)] ?? "Sine";
  const rateText = synced ? `${NOTE_VALUE_LABELS[Math.round(values.noteValue)] ?? ""} at ${bpm} bpm (${hz.toFixed(2)} Hz)` : `${hz.toFixed(1)} Hz`;
  return (
    <figure class="effect-figure">
      <canvas ref={ref} class="effect-picture" style={{ width: `${WIDTH}px`, height: `${HEIGHT}px` }} role="img" aria-label={`LFO of ${owner}: ${shapeName} at ${rateText}`} />
      <figcaption class="muted">
        {shapeName}, {rateText}
      </figcaption>
    </figure>
  );
}

const msText = (ms: number) => (ms >= 1000 ? `${(ms / 1000).toFixed(2)} s` : `${Math.round(ms)} ms`);

/** The delay's repeats as taps on a time line: the left side above the centre, the right
    side below (one row in mono), each as tall as its level. */
function DelayTimeline({ values, owner, bpm }: { values: Values; owner: string; bpm: number }) {
  const times = delayTimesMs(values, bpm);
  const mono = values.channelMode >= 0.5;
  const windowMs = Math.max(1000, Math.min(5000, 4.5 * Math.max(times.left, mono ? 0 : times.right)));
  const left = delayTaps(times.left, values, windowMs);
  const right = mono ? [] : delayTaps(times.right, values, windowMs);
  const key = JSON.stringify([times, left.length, right.length, values.feedback, values.mix, mono]);
  const ref = usePicture(
    (ctx, style) => {
      ctx.fillStyle = token(style, "--meter-bg", "#000");
      ctx.fillRect(0, 0, WIDTH, HEIGHT);
      const mid = HEIGHT / 2;
      ctx.strokeStyle = token(style, "--border", "#444");
      ctx.beginPath();
      ctx.moveTo(0, mid);
      ctx.lineTo(WIDTH, mid);
      for (let ms = 0; ms <= windowMs; ms += windowMs > 2000 ? 1000 : 250) {
        const x = (ms / windowMs) * (WIDTH - 8) + 4;
        ctx.moveTo(x, mid - 3);
        ctx.lineTo(x, mid + 3);
      }
      ctx.stroke();
      ctx.lineWidth = 3;
      const draw = (taps: typeof left, direction: number, colour: string) => {
        ctx.strokeStyle = colour;
        ctx.beginPath();
        for (const tap of taps) {
          const x = (tap.ms / windowMs) * (WIDTH - 8) + 4;
          ctx.moveTo(x, mid);
          ctx.lineTo(x, mid - direction * tap.level * (mid - 6));
        }
        ctx.stroke();
      };
      draw(left, 1, token(style, "--accent", "#4f9cf9"));
      draw(right, -1, token(style, "--text-muted", "#9aa"));
    },
    [key, windowMs],
  );
  const summary = mono ? `repeats every ${msText(times.left)} in the centre` : `left repeats every ${msText(times.left)}, right every ${msText(times.right)}`;
  return (
    <figure class="effect-figure">
      <canvas ref={ref} class="effect-picture" style={{ width: `${WIDTH}px`, height: `${HEIGHT}px` }} role="img" aria-label={`Repeats of ${owner}: ${summary}`} />
      <figcaption class="muted">{summary[0].toUpperCase() + summary.slice(1)}</figcaption>
    </figure>
  );
}

/** The reverb's decay: silence through the pre-delay, then a 60 dB fall over Decay, with
    the tail's low and high cuts named. */
function ReverbEnvelope({ values, owner }: { values: Values; owner: string }) {
  const windowMs = Math.max(500, values.predelay + values.decay * 1000 * 1.25);
  const ref = usePicture(
    (ctx, style) => {
      ctx.fillStyle = token(style, "--meter-bg", "#000");
      ctx.fillRect(0, 0, WIDTH, HEIGHT);
      const y = (db: number) => 6 + (Math.min(0, Math.max(-72, db)) / -72) * (HEIGHT - 12);
      ctx.strokeStyle = token(style, "--border", "#444");
      ctx.beginPath();
      for (const db of [-20, -40, -60]) {
        ctx.moveTo(0, y(db));
        ctx.lineTo(WIDTH, y(db));
      }
      ctx.stroke();
      ctx.fillStyle = token(style, "--accent", "#4f9cf9");
      ctx.globalAlpha = 0.5;
      ctx.beginPath();
      ctx.moveTo(0, HEIGHT);
      for (let i = 0; i <= WIDTH; ++i) {
        const db = reverbEnvelopeDb(values, (i / WIDTH) * windowMs);
        ctx.lineTo(i, Number.isFinite(db) ? y(db) : HEIGHT);
      }
      ctx.lineTo(WIDTH, HEIGHT);
      ctx.fill();
      ctx.globalAlpha = 1;
    },
    [values.decay, values.predelay, windowMs],
  );
  const cuts = [values.tailLowCut > 20 ? `low cut ${Math.round(values.tailLowCut)} Hz` : null, values.tailHighCut < 20000 ? `high cut ${(values.tailHighCut / 1000).toFixed(1)} kHz` : null].filter(Boolean);
  const summary = `${msText(values.predelay)} pre-delay, falls 60 dB in ${values.decay.toFixed(1)} s${cuts.length ? `, ${cuts.join(", ")}` : ", tail unfiltered"}`;
  return (
    <figure class="effect-figure">
      <canvas ref={ref} class="effect-picture" style={{ width: `${WIDTH}px`, height: `${HEIGHT}px` }} role="img" aria-label={`Decay of ${owner}: ${summary}`} />
      <figcaption class="muted">{summary[0].toUpperCase() + summary.slice(1)}</figcaption>
    </figure>
  );
}

/** The size of the imager's scope, in CSS pixels (square). */
const SCOPE_SIZE = HEIGHT;

/** The imager's stereo scope (the audio since the last reading, mid upward and side across)
    and its correlation bar from -1 to 1 (grey while the signal is too quiet to say). Both
    are drawn disabled until a reading arrives. */
function StereoScope({ owner, points, correlation }: { owner: string; points?: number[]; correlation?: number | null }) {
  const live = points !== undefined;
  const ref = usePicture(
    (ctx, style) => {
      ctx.fillStyle = token(style, "--meter-bg", "#000");
      ctx.fillRect(0, 0, SCOPE_SIZE, SCOPE_SIZE);
      ctx.strokeStyle = token(style, "--border", "#444");
      ctx.lineWidth = 1;
      ctx.beginPath();
      ctx.moveTo(SCOPE_SIZE / 2, 4);
      ctx.lineTo(SCOPE_SIZE / 2, SCOPE_SIZE - 4);
      ctx.moveTo(4, 4);
      ctx.lineTo(SCOPE_SIZE - 4, SCOPE_SIZE - 4);
      ctx.moveTo(SCOPE_SIZE - 4, 4);
      ctx.lineTo(4, SCOPE_SIZE - 4);
      ctx.stroke();
      if (!points) return;
      ctx.fillStyle = token(style, "--meter-rms", "#3ec07a");
      for (let i = 0; i + 1 < points.length; i += 2) {
        const p = scopePoint(points[i], points[i + 1], SCOPE_SIZE);
        ctx.fillRect(p.x - 1, p.y - 1, 2, 2);
      }
    },
    [points],
    SCOPE_SIZE,
    SCOPE_SIZE,
  );

  const known = typeof correlation === "number";
  const correlationText = !live ? NO_LIVE_READINGS : known ? `${correlation.toFixed(2)}` : "Too quiet to measure";
  const left = known ? Math.min(50, 50 + correlation * 50) : 50;
  const width = known ? Math.abs(correlation * 50) : 0;
  return (
    <figure class={`effect-figure${live ? "" : " unavailable"}`}>
      <canvas
        ref={ref}
        class="effect-picture"
        style={{ width: `${SCOPE_SIZE}px`, height: `${SCOPE_SIZE}px` }}
        role="img"
        aria-disabled={live ? undefined : "true"}
        aria-label={`Stereo scope of ${owner}`}
        {...(live ? {} : tooltip(NO_LIVE_READINGS))}
      />
      <div
        class={`kit-correlation${known ? "" : " unknown"}`}
        role="meter"
        aria-label={`Correlation of ${owner}`}
        aria-disabled={live ? undefined : "true"}
        aria-valuemin={-1}
        aria-valuemax={1}
        aria-valuenow={known ? correlation : undefined}
        aria-valuetext={correlationText}
        {...tooltip(live ? `Correlation: ${correlationText}` : NO_LIVE_READINGS)}
      >
        {known && <span class="kit-correlation-fill" style={{ left: `${left}%`, width: `${width}%` }} />}
      </div>
    </figure>
  );
}

/** Where a shown editor takes its live readings from. */
export interface LiveSource {
  bridge: BridgeClient;
  pushes: PushDispatcher;
  insertId: string;
}

/** Subscribes to the editor's readings while it is shown and hands each on. */
function LiveFeed({ source, kinds, onReadings }: { source: LiveSource; kinds: string[]; onReadings: (update: (readings: LiveReadings) => LiveReadings) => void }) {
  useInsertTelemetry(source.bridge, source.pushes, source.insertId, kinds, (telemetry) => onReadings((readings) => withLiveReadings(readings, telemetry)));
  return null;
}

/** What the editor draws above its controls: a transfer curve or an LFO shape, and its
    meters. With a live source the meters, the dynamics curve's input dot, the EQ's spectrum
    and the imager's scope draw the insert's readings while the editor is shown; without
    one (or before the first reading) they are drawn disabled and say so. */
export function EffectDisplay(props: { descriptor: EffectDescriptor; values: Values; owner: string; bpm: number; onSet: (changes: Record<string, number>) => void; live?: LiveSource }) {
  const { descriptor, values, owner, bpm, onSet, live } = props;
  const [readings, setReadings] = useState<LiveReadings>({});
  const dynamics = descriptor.family === "dynamics";
  useEffect(() => setReadings({}), [live?.insertId]);
  return (
    <div class="effect-display">
      {live && <LiveFeed source={live} kinds={telemetryKindsOf(descriptor)} onReadings={setReadings} />}
      {dynamics && <TransferCurve descriptor={descriptor} values={values} owner={owner} inputDb={readings.inputDb} />}
      {descriptor.family === "eq" && <EqCurveEditor values={values} owner={owner} onSet={onSet} spectrumDb={readings.spectrumDb} spectrumPreDb={readings.spectrumPreDb} />}
      {descriptor.family === "modulation" && <LfoPreview values={values} owner={owner} bpm={bpm} />}
      {descriptor.family === "delay" && <DelayTimeline values={values} owner={owner} bpm={bpm} />}
      {descriptor.family === "reverb" && <ReverbEnvelope values={values} owner={owner} />}
      {descriptor.type === "STEREO_IMAGER" && <StereoScope owner={owner} points={readings.points} correlation={readings.correlation} />}
      {descriptor.family !== "eq" && (
        <div class="effect-meters">
          <Meter label={`Input level of ${owner}`} db={readings.inputDb ?? null} />
          {dynamics && <Meter label={`Gain reduction of ${owner}`} db={readings.gainReductionDb ?? null} kind="reduction" />}
          {descriptor.type === "DE_ESSER" && <Meter label={`Side-chain level of ${owner}`} db={readings.sidechainDb ?? null} />}
          <Meter label={`Output level of ${owner}`} db={readings.outputDb ?? null} />
        </div>
      )}
    </div>
  );
}
