import { useEffect, useRef, useState } from "preact/hooks";
import type { ArrangeState } from "../arrange/arrangeState";
import type { RegionView } from "../arrange/model";
import { readLocalJson } from "../bridge/snapshots";
import type { RegionLevels, RegionPeaks } from "../bridge/regionJobsApi";
import { dbRange, dbText, xOfBin, yOfDb } from "./loudnessPlot";
import type { RegionJobFlows } from "./regionJobFlows";

type Channel = "mono" | "left" | "right";

interface RegionDetails {
  region: RegionView;
  name: string;
  peaks: RegionPeaks | null;
  amplitudes: number[] | null;
  levels: RegionLevels | null;
}

const colours = ["#4cc2ff", "#ffb454", "#7ee787", "#ff7b9c", "#c39bff"];

/** "Region details": the waveform of each region (minimum and maximum per device pixel,
    left and right; drag across it to look closer), its signed amplitudes for a channel, and
    its loudness over time with the integrated RMS and the highest peak. */
export function DetailsDialog({ state, regions, flows, onClose }: { state: ArrangeState; regions: RegionView[]; flows: RegionJobFlows; onClose: () => void }) {
  const [channel, setChannel] = useState<Channel>("mono");
  const [range, setRange] = useState<{ startMs: number; durationMs: number } | null>(null);
  const [details, setDetails] = useState<RegionDetails[]>(() => regions.map((region) => ({ region, name: flows.trackName(region), peaks: null, amplitudes: null, levels: null })));
  const [asTable, setAsTable] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const pixels = Math.max(100, Math.round(560 * (window.devicePixelRatio || 1)));
  const title = `Region details: ${details.map((d) => d.name).join(", ")}`;

  const update = (index: number, change: Partial<RegionDetails>) => setDetails((all) => all.map((d, i) => (i === index ? { ...d, ...change } : d)));

  useEffect(() => {
    let live = true;
    const folder = flows.productDataFolder().then((root) => `${root}/Region waveforms`);
    regions.forEach(async (region, index) => {
      try {
        const lengthMs = region.endMillis - region.startMillis;
        const from = range?.startMs ?? 0;
        const duration = range?.durationMs ?? lengthMs;
        const path = `${await folder}/${region.id}-peaks.json`;
        const reply = await flows.jobs.api.waveformPeaks(region.id, from, duration, pixels, path);
        const peaks = (await readLocalJson(state.context.bridge.resourceRoot, reply.filePath)) as RegionPeaks;
        if (live) update(index, { peaks });
      } catch (error) {
        if (live) setProblem(String((error as Error).message ?? error));
      }
    });
    return () => void (live = false);
  }, [range?.startMs, range?.durationMs]);

  useEffect(() => {
    let live = true;
    regions.forEach(async (region, index) => {
      const path = `${await flows.productDataFolder()}/Region waveforms/${region.id}-${channel}.json`;
      const intervalMs = Math.max(1, (region.endMillis - region.startMillis) / pixels);
      const reply = await flows.jobs.run("waveform", region.id, flows.trackName(region), (jobId) => flows.jobs.api.waveform(region.id, jobId, path, intervalMs, channel));
      if (!reply || !live) return;
      const file = (await readLocalJson(state.context.bridge.resourceRoot, reply.filePath)) as { amplitudes: number[] };
      if (live) update(index, { amplitudes: file.amplitudes });
    });
    return () => void (live = false);
  }, [channel]);

  useEffect(() => {
    void flows.jobs
      .run("loudness", regions[0].id, details.map((d) => d.name).join(", "), (jobId) => flows.jobs.api.loudness(regions.map((r) => r.id), jobId))
      .then((reply) => reply && setDetails((all) => all.map((d) => ({ ...d, levels: reply.regions.find((l) => l.regionId === d.region.id) ?? null }))));
  }, []);

  return (
    <div class="modal-backdrop">
      <div class="dialog region-details" role="dialog" aria-modal="true" aria-label={title} onKeyDown={(e) => e.key === "Escape" && onClose()}>
        <h2>{title}</h2>
        <div class="setting-row">
          <label class="setting">
            <span>Channel</span>
            <select aria-label="Channel" value={channel} onChange={(e) => setChannel((e.currentTarget as HTMLSelectElement).value as Channel)}>
              <option value="mono">Mono</option>
              <option value="left">Left</option>
              <option value="right">Right</option>
            </select>
          </label>
          <label class="setting">
            <input type="checkbox" role="switch" aria-checked={asTable} checked={asTable} onChange={() => setAsTable(!asTable)} />
            <span>Show as table</span>
          </label>
          {range && (
            <button type="button" onClick={() => setRange(null)}>
              Show the whole region
            </button>
          )}
        </div>
        {details.map((d, i) => (
          <section key={d.region.id} aria-label={d.name}>
            {asTable ? (
              <DetailsTable details={d} />
            ) : (
              <>
                <PeaksCanvas details={d} colour={colours[i % colours.length]} onZoom={(fraction0, fraction1) => {
                  const base = range ?? { startMs: 0, durationMs: d.region.endMillis - d.region.startMillis };
                  setRange({ startMs: base.startMs + fraction0 * base.durationMs, durationMs: Math.max(1, (fraction1 - fraction0) * base.durationMs) });
                }} />
                <AmplitudeCanvas details={d} channel={channel} colour={colours[i % colours.length]} />
              </>
            )}
          </section>
        ))}
        {asTable ? <LevelsTable details={details} /> : <LoudnessCanvas details={details} />}
        <p class="dialog-problem" role="alert">
          {problem ?? ""}
        </p>
        <div class="dialog-buttons">
          <button type="button" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}

function useDrawing(draw: (ctx: CanvasRenderingContext2D, width: number, height: number) => void, deps: unknown[]) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const c = canvas.current;
    const ctx = c?.getContext("2d");
    if (!c || !ctx) return;
    const ratio = window.devicePixelRatio || 1;
    c.width = Math.round(c.clientWidth * ratio);
    c.height = Math.round(c.clientHeight * ratio);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, c.clientWidth, c.clientHeight);
    draw(ctx, c.clientWidth, c.clientHeight);
  }, deps);
  return canvas;
}

function PeaksCanvas({ details, colour, onZoom }: { details: RegionDetails; colour: string; onZoom: (from: number, to: number) => void }) {
  const { peaks } = details;
  const [drag, setDrag] = useState<{ x0: number; x1: number } | null>(null);
  const lanes = peaks?.rightMins ? 2 : 1;
  const canvas = useDrawing((ctx, width, height) => {
    if (!peaks) return;
    const laneHeight = height / lanes;
    ctx.fillStyle = colour;
    const draw = (mins: number[], maxes: number[], lane: number) => {
      const middle = laneHeight * (lane + 0.5);
      mins.forEach((min, i) => {
        const x = (i / mins.length) * width;
        const top = middle - maxes[i] * laneHeight * 0.5;
        ctx.fillRect(x, top, Math.max(1, width / mins.length), Math.max(1, (maxes[i] - min) * laneHeight * 0.5));
      });
    };
    draw(peaks.leftMins, peaks.leftMaxes, 0);
    if (peaks.rightMins && peaks.rightMaxes) draw(peaks.rightMins, peaks.rightMaxes, 1);
    if (drag) {
      ctx.globalAlpha = 0.25;
      ctx.fillRect(Math.min(drag.x0, drag.x1), 0, Math.abs(drag.x1 - drag.x0), height);
      ctx.globalAlpha = 1;
    }
  }, [peaks, drag]);

  const label = peaks
    ? `Waveform of ${details.name}: ${lanes === 2 ? "left and right" : "one channel"}, ${(peaks.durationMs / 1000).toFixed(2)} s from ${(peaks.startOffsetMs / 1000).toFixed(2)} s`
    : `Waveform of ${details.name}, loading`;
  const xOf = (event: PointerEvent) => event.clientX - (event.currentTarget as HTMLElement).getBoundingClientRect().left;
  return (
    <canvas
      ref={canvas}
      class="details-waveform"
      role="img"
      aria-label={label}
      onPointerDown={(e) => setDrag({ x0: xOf(e), x1: xOf(e) })}
      onPointerMove={(e) => drag && setDrag({ ...drag, x1: xOf(e) })}
      onPointerUp={(e) => {
        if (!drag) return;
        const width = (e.currentTarget as HTMLElement).clientWidth;
        const a = Math.min(drag.x0, xOf(e)) / width, b = Math.max(drag.x0, xOf(e)) / width;
        setDrag(null);
        if (b - a > 0.01) onZoom(Math.max(0, a), Math.min(1, b));
      }}
    />
  );
}

function AmplitudeCanvas({ details, channel, colour }: { details: RegionDetails; channel: Channel; colour: string }) {
  const { amplitudes } = details;
  const canvas = useDrawing((ctx, width, height) => {
    if (!amplitudes) return;
    ctx.strokeStyle = colour;
    ctx.beginPath();
    amplitudes.forEach((a, i) => {
      const x = (i / Math.max(1, amplitudes.length - 1)) * width;
      const y = height / 2 - a * height * 0.5;
      if (i === 0) ctx.moveTo(x, y);
      else ctx.lineTo(x, y);
    });
    ctx.stroke();
  }, [amplitudes]);
  const largest = amplitudes?.reduce((m, a) => Math.max(m, Math.abs(a)), 0) ?? 0;
  return (
    <canvas
      ref={canvas}
      class="details-amplitudes"
      role="img"
      aria-label={amplitudes ? `Amplitudes of ${details.name}, ${channel}: ${amplitudes.length} values, largest ${largest.toFixed(3)}` : `Amplitudes of ${details.name}, loading`}
    />
  );
}

function LoudnessCanvas({ details }: { details: RegionDetails[] }) {
  const measured = details.filter((d) => d.levels?.rmsDb);
  const { bottom, top } = dbRange(measured.flatMap((d) => [...(d.levels!.rmsDb ?? []), ...(d.levels!.peakDb ?? [])]));
  const canvas = useDrawing((ctx, width, height) => {
    measured.forEach((d, i) => {
      const colour = colours[details.indexOf(d) % colours.length];
      for (const [values, alpha] of [[d.levels!.peakDb!, 0.45], [d.levels!.rmsDb!, 1]] as const) {
        ctx.strokeStyle = colour;
        ctx.globalAlpha = alpha;
        ctx.beginPath();
        values.forEach((db, bin) => {
          const x = xOfBin(bin + 0.5, values.length, width);
          const y = yOfDb(db, height, top, bottom);
          if (bin === 0) ctx.moveTo(x, y);
          else ctx.lineTo(x, y);
        });
        ctx.stroke();
      }
      ctx.globalAlpha = 1;
      void i;
    });
  }, [details]);

  const summary = measured.map((d) => `${d.name}: integrated RMS ${dbText(d.levels!.integratedRmsDb ?? -100)}, highest peak ${dbText(d.levels!.maxPeakDb ?? -100)}`).join("; ");
  return (
    <figure class="details-loudness">
      <canvas ref={canvas} role="img" aria-label={measured.length ? `Loudness over time. ${summary}` : "Loudness over time, measuring"} />
      <figcaption>
        {details.map((d) =>
          d.levels?.error ? (
            <p key={d.region.id}>
              {d.name}: {d.levels.error}
            </p>
          ) : d.levels?.rmsDb ? (
            <p key={d.region.id}>
              {d.name}: integrated RMS <output>{dbText(d.levels.integratedRmsDb ?? -100)}</output>, highest peak <output>{dbText(d.levels.maxPeakDb ?? -100)}</output>
            </p>
          ) : null,
        )}
      </figcaption>
    </figure>
  );
}

function DetailsTable({ details }: { details: RegionDetails }) {
  const { peaks } = details;
  if (!peaks) return <p>Loading the waveform of {details.name}…</p>;
  const every = Math.max(1, Math.ceil(peaks.leftMins.length / 200));
  return (
    <table aria-label={`Waveform of ${details.name}`}>
      <thead>
        <tr>
          <th scope="col">From (s)</th>
          <th scope="col">Left min</th>
          <th scope="col">Left max</th>
          {peaks.rightMins && <th scope="col">Right min</th>}
          {peaks.rightMaxes && <th scope="col">Right max</th>}
        </tr>
      </thead>
      <tbody>
        {peaks.leftMins.map((_, i) =>
          i % every ? null : (
            <tr key={i}>
              <td>{((peaks.startOffsetMs + i * peaks.intervalMs) / 1000).toFixed(3)}</td>
              <td>{peaks.leftMins[i].toFixed(4)}</td>
              <td>{peaks.leftMaxes[i].toFixed(4)}</td>
              {peaks.rightMins && <td>{peaks.rightMins[i].toFixed(4)}</td>}
              {peaks.rightMaxes && <td>{peaks.rightMaxes[i].toFixed(4)}</td>}
            </tr>
          ),
        )}
      </tbody>
    </table>
  );
}

function LevelsTable({ details }: { details: RegionDetails[] }) {
  return (
    <table aria-label="Loudness over time">
      <thead>
        <tr>
          <th scope="col">Region</th>
          <th scope="col">From (s)</th>
          <th scope="col">RMS</th>
          <th scope="col">Peak</th>
        </tr>
      </thead>
      <tbody>
        {details.flatMap((d) =>
          (d.levels?.rmsDb ?? []).map((db, bin) => (
            <tr key={`${d.region.id}-${bin}`}>
              <td>{d.name}</td>
              <td>{((bin * (d.levels!.intervalMs ?? 250)) / 1000).toFixed(2)}</td>
              <td>{dbText(db)}</td>
              <td>{dbText(d.levels!.peakDb![bin])}</td>
            </tr>
          )),
        )}
      </tbody>
    </table>
  );
}
