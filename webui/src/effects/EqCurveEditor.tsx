import { useEffect, useRef } from "preact/hooks";
import { tooltip } from "../ui/Tooltip";
import { capturePointer } from "../arrange/pointer";
import { NO_LIVE_READINGS } from "../plugins/controls/Meter";
import { DB_PER_PIXEL, EQ_PLOT, eqResponseDb, handleKeyEdit, hzOfX, xOfHz, yOfDb } from "./eqCurve";
import { spectrumLine } from "./liveReadings";
import type { Values } from "./transferCurves";

const { width: WIDTH, height: HEIGHT } = EQ_PLOT;

/** The EQ's summed curve with one handle per enabled band: a drag sets its frequency and
    gain, the wheel its Q, and a focused handle moves with the arrow keys (Shift for fine
    steps). Under the curve, the live spectrum after the EQ and, fainter, before it. */
export function EqCurveEditor(props: { values: Values; owner: string; onSet: (changes: Record<string, number>) => void; spectrumDb?: number[]; spectrumPreDb?: number[] }) {
  const { values, owner, onSet, spectrumDb, spectrumPreDb } = props;
  const canvas = useRef<HTMLCanvasElement>(null);
  const drag = useRef<{ band: number; x: number; y: number; hz: number; db: number; pointer: number } | null>(null);
  const key = JSON.stringify(values);

  useEffect(() => {
    const element = canvas.current;
    const ctx = element?.getContext("2d");
    if (!element || !ctx) return;
    const ratio = window.devicePixelRatio || 1;
    element.width = Math.round(WIDTH * ratio);
    element.height = Math.round(HEIGHT * ratio);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    const style = getComputedStyle(element);
    const token = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
    ctx.fillStyle = token("--meter-bg", "#000");
    ctx.fillRect(0, 0, WIDTH, HEIGHT);
    ctx.strokeStyle = token("--border", "#444");
    ctx.lineWidth = 1;
    for (const hz of [100, 1000, 10000]) {
      ctx.beginPath();
      ctx.moveTo(xOfHz(hz), 0);
      ctx.lineTo(xOfHz(hz), HEIGHT);
      ctx.stroke();
    }
    for (const db of [-12, 0, 12]) {
      ctx.beginPath();
      ctx.moveTo(0, yOfDb(db));
      ctx.lineTo(WIDTH, yOfDb(db));
      ctx.stroke();
    }
    const spectrum = (bands: number[] | undefined, alpha: number) => {
      if (!bands || bands.length === 0) return;
      ctx.globalAlpha = alpha;
      ctx.fillStyle = token("--meter-rms", "#3ec07a");
      ctx.beginPath();
      ctx.moveTo(0, HEIGHT);
      for (const p of spectrumLine(bands, WIDTH, HEIGHT)) ctx.lineTo(p.x, p.y);
      ctx.lineTo(WIDTH, HEIGHT);
      ctx.fill();
      ctx.globalAlpha = 1;
    };
    spectrum(spectrumPreDb, 0.2);
    spectrum(spectrumDb, 0.45);
    ctx.strokeStyle = token("--accent", "#4f9cf9");
    ctx.lineWidth = 2;
    ctx.beginPath();
    for (let x = 0; x <= WIDTH; ++x) {
      const y = yOfDb(eqResponseDb(values, hzOfX(x)));
      if (x === 0) ctx.moveTo(x, y);
      else ctx.lineTo(x, y);
    }
    ctx.stroke();
  }, [key, spectrumDb, spectrumPreDb]);

  const bands = [0, 1, 2, 3, 4, 5, 6].filter((j) => values[`band${j}Enabled`] >= 0.5);
  const at = (hz: number) => eqResponseDb(values, hz).toFixed(1);

  return (
    <div class="eq-curve" style={{ width: `${WIDTH}px`, height: `${HEIGHT}px` }}>
      <canvas
        ref={canvas}
        class="effect-picture"
        style={{ width: `${WIDTH}px`, height: `${HEIGHT}px` }}
        role="application"
        aria-label={`EQ curve of ${owner}`}
        aria-description={`${at(100)} dB at 100 Hz, ${at(1000)} dB at 1 kHz, ${at(10000)} dB at 10 kHz${spectrumDb ? "" : `; ${NO_LIVE_READINGS.toLowerCase()}`}`}
        data-live={spectrumDb ? "true" : undefined}
        {...(spectrumDb ? {} : tooltip(NO_LIVE_READINGS))}
      />
      <ul class="eq-handles" aria-label={`Band handles of ${owner}`}>
        {bands.map((j) => {
          const id = `band${j}`;
          const hasGain = j >= 1 && j <= 5;
          const hz = values[`${id}Freq`];
          const db = hasGain ? values[`${id}Gain`] : 0;
          const text = `${hz >= 1000 ? `${(hz / 1000).toFixed(2)} kHz` : `${Math.round(hz)} Hz`}${hasGain ? `, ${db > 0 ? "+" : ""}${db.toFixed(1)} dB` : ""}`;
          return (
            <li
              key={j}
              class="eq-handle"
              role="slider"
              tabIndex={0}
              aria-label={`${id} handle of ${owner}`}
              aria-valuemin={-24}
              aria-valuemax={24}
              aria-valuenow={db}
              aria-valuetext={text}
              aria-keyshortcuts="ArrowUp ArrowDown ArrowLeft ArrowRight"
              {...tooltip(`${id}: ${text}; drag, or use the arrow keys (Shift for fine steps)`)}
              style={{ left: `${xOfHz(hz) - 7}px`, top: `${yOfDb(db) - 7}px` }}
              onKeyDown={(event) => {
                const changes = handleKeyEdit(values, j, event.key, event.shiftKey);
                if (!changes) return;
                event.preventDefault();
                event.stopPropagation();
                onSet(changes);
              }}
              onPointerDown={(event) => {
                capturePointer(event);
                drag.current = { band: j, x: event.clientX, y: event.clientY, hz, db, pointer: event.pointerId };
              }}
              onPointerMove={(event) => {
                const d = drag.current;
                if (!d || d.pointer !== event.pointerId) return;
                const changes: Record<string, number> = { [`${id}Freq`]: d.hz * Math.pow(1000, (event.clientX - d.x) / WIDTH) };
                if (hasGain) changes[`${id}Gain`] = d.db - (event.clientY - d.y) * DB_PER_PIXEL;
                onSet(changes);
              }}
              onPointerUp={() => (drag.current = null)}
              onPointerCancel={() => (drag.current = null)}
              onWheel={(event) => {
                if (j === 0 || j === 6) return;
                event.preventDefault();
                onSet({ [`${id}Q`]: values[`${id}Q`] * (event.deltaY < 0 ? 1.1 : 1 / 1.1) });
              }}
            >
              {j}
            </li>
          );
        })}
      </ul>
    </div>
  );
}
