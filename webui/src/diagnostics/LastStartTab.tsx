import { useEffect, useRef, useState } from "preact/hooks";
import type { Diagnostics } from "./diagnosticsState";
import { newestProfile, phasesLabel, startView, type StartView } from "./lastStart";
import { detailsOf, incidentType, objectOf, secondsText, type Report } from "./reportFields";
import { sampledPhase, summaryOfProfileFile } from "./slowStart";

async function loadView(diagnostics: Diagnostics, kind: StartView["kind"]): Promise<StartView | null> {
  const folder = `${await diagnostics.diagnosticsFolder()}/profiles`;
  const entries = await diagnostics.online.api.files.listDir(folder);
  const name = newestProfile(
    entries.map((e) => e.name),
    kind,
  );
  if (!name) return null;
  const path = `${folder}/${name}`;
  const read = await diagnostics.online.api.files.readFile(path);
  const summary = read.success && typeof read.contents === "string" ? summaryOfProfileFile(read.contents) : null;
  return summary ? startView(kind, name, path, summary) : null;
}

/** The start a slow-start report is about, from the summary it carries. */
function reportedView(report: Report | null): { view: StartView; title: string } | null {
  if (!report) return null;
  const kind = incidentType(report) === "slow_session_hydration" ? "session_hydration" : incidentType(report) === "slow_app_boot" ? "app_boot" : null;
  const summary = objectOf(detailsOf(report).summary);
  if (!kind || Object.keys(summary).length === 0) return null;
  return { view: startView(kind, "", "", summary), title: kind === "app_boot" ? "The slow start" : "The slow session load" };
}

/** The start drawn on a time axis: the time before profiling, each top-level phase split into
    work (solid) and waiting (hatched), uncovered stretches in grey, and where stack samples
    fell. */
function drawStart(canvas: HTMLCanvasElement, view: StartView, selected: string | null) {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const g = canvas.getContext("2d");
  if (!g) return;
  g.scale(ratio, ratio);
  const css = getComputedStyle(canvas);
  const color = (name: string, fallback: string) => css.getPropertyValue(name).trim() || fallback;
  const before = Math.max(0, view.beforeMs);
  const span = Math.max(1, before + view.totalMs);
  const x = (ms: number) => 8 + ((ms + before) / span) * (width - 16);
  const barTop = 18;
  const barHeight = height - 40;

  g.clearRect(0, 0, width, height);
  g.fillStyle = color("--text-muted", "#8fa1b3");
  g.font = "11px system-ui, sans-serif";
  for (let i = 0; i <= 4; i++) {
    const ms = -before + (span * i) / 4;
    g.fillText(`${(ms / 1000).toFixed(1)} s`, Math.min(width - 40, x(ms)), height - 6);
  }

  const hatch = document.createElement("canvas");
  hatch.width = hatch.height = 6;
  const h = hatch.getContext("2d");
  if (h) {
    h.strokeStyle = color("--accent", "#4f9cf9");
    h.beginPath();
    h.moveTo(0, 6);
    h.lineTo(6, 0);
    h.stroke();
  }
  const hatched = g.createPattern(hatch, "repeat");

  if (before > 0) {
    g.fillStyle = color("--warning", "#f0b429");
    g.globalAlpha = 0.5;
    g.fillRect(x(-before), barTop, x(0) - x(-before), barHeight);
    g.globalAlpha = 1;
  }
  g.fillStyle = color("--border", "#343945");
  for (const gap of view.gaps) g.fillRect(x(gap.startMs), barTop, Math.max(1, x(gap.startMs + gap.durationMs) - x(gap.startMs)), barHeight);

  for (const phase of view.phases) {
    const left = x(phase.startMs);
    const w = Math.max(1, x(phase.startMs + phase.durationMs) - left);
    const work = phase.cpuMs >= 0 && phase.durationMs > 0 ? Math.min(1, phase.cpuMs / phase.durationMs) : 1;
    if (hatched) {
      g.fillStyle = hatched;
      g.fillRect(left, barTop, w, barHeight);
    }
    g.fillStyle = color("--accent", "#4f9cf9");
    g.fillRect(left, barTop, w * work, barHeight);
    if (phase.name === selected) {
      g.strokeStyle = color("--focus", "#9ecbff");
      g.lineWidth = 2;
      g.strokeRect(left, barTop - 1, w, barHeight + 2);
    }
  }

  g.fillStyle = color("--text", "#d8dbe2");
  for (const at of view.sampleTimes) g.fillRect(x(at), 6, 1, 8);
}

function StartDetails({ view, title }: { view: StartView; title: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [selected, setSelected] = useState<string | null>(view.phases.reduce<string | null>((best, p) => (best === null || p.durationMs > (view.phases.find((q) => q.name === best)?.durationMs ?? 0) ? p.name : best), null));
  useEffect(() => {
    if (canvas.current) drawStart(canvas.current, view, selected);
  }, [view, selected]);
  const frames = selected ? sampledPhase(view.summary, selected) : null;
  const maxHits = Math.max(1, ...(frames?.topFrames.map((f) => f.hits) ?? [1]));

  return (
    <section class="start-view" aria-label={title}>
      <h3>
        {title} took {secondsText(view.tookMs)}
      </h3>
      <p>Verdict: {view.verdict}</p>
      <p>
        {view.cause.sentence.charAt(0).toUpperCase() + view.cause.sentence.slice(1)}.
        {view.cause.figures.map((f) => (
          <span class="muted"> {f}.</span>
        ))}
      </p>
      <canvas ref={canvas} class="start-plot" role="img" aria-label={phasesLabel(view)} onClick={(event) => {
        const rect = (event.currentTarget as HTMLCanvasElement).getBoundingClientRect();
        const before = Math.max(0, view.beforeMs);
        const ms = ((event.clientX - rect.left - 8) / Math.max(1, rect.width - 16)) * (before + view.totalMs) - before;
        const hit = view.phases.find((p) => ms >= p.startMs && ms <= p.startMs + p.durationMs);
        if (hit) setSelected(hit.name);
      }} />
      <table class="start-table" role="table" aria-label={`${title}: phases`}>
        <thead>
          <tr>
            <th scope="col">Phase</th>
            <th scope="col">Starts at (ms)</th>
            <th scope="col">Duration (ms)</th>
            <th scope="col">Work (ms)</th>
          </tr>
        </thead>
        <tbody>
          {view.beforeMs >= 0 && (
            <tr>
              <td>before profiling</td>
              <td>{-Math.round(view.beforeMs)}</td>
              <td>{Math.round(view.beforeMs)}</td>
              <td>–</td>
            </tr>
          )}
          {view.phases.map((p) => (
            <tr key={p.name} aria-selected={p.name === selected} onClick={() => setSelected(p.name)}>
              <td>
                <button type="button" class="link" onClick={() => setSelected(p.name)}>
                  {p.name}
                </button>
              </td>
              <td>{Math.round(p.startMs)}</td>
              <td>{Math.round(p.durationMs)}</td>
              <td>{p.cpuMs >= 0 ? Math.round(p.cpuMs) : "–"}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {selected && frames && frames.topFrames.length > 0 && (
        <figure class="top-frames" aria-label={`Where ${selected} spent its samples`}>
          <figcaption>
            {selected}: most samples in {frames.dominantFrame || "?"} ({frames.dominantModule || "?"})
          </figcaption>
          {frames.topFrames.map((f) => (
            <div class="frame-bar">
              <span class="frame-name">{f.frame}</span>
              <span class="frame-hits" style={{ width: `${(f.hits / maxHits) * 100}%` }} />
              <span>{f.hits}</span>
            </div>
          ))}
        </figure>
      )}
    </section>
  );
}

export function LastStartTab({ diagnostics }: { diagnostics: Diagnostics }) {
  const [views, setViews] = useState<{ boot: StartView | null; hydration: StartView | null } | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  useEffect(() => {
    Promise.all([loadView(diagnostics, "app_boot"), loadView(diagnostics, "session_hydration")]).then(
      ([boot, hydration]) => setViews({ boot, hydration }),
      (error: unknown) => setProblem(`The profiles could not be read: ${String(error)}`),
    );
  }, []);

  // "Why was it slow?" explains the start the notice spoke of, which a later start may have
  // followed by now.
  const reported = reportedView(diagnostics.slowStart.value);
  const sameStart = (view: StartView | null) => reported !== null && view !== null && JSON.stringify(view.summary) === JSON.stringify(reported.view.summary);

  if (problem) return <p class="field-problem">{problem}</p>;
  if (!views) return <p class="muted">Reading the last start…</p>;
  const boot = sameStart(views.boot) ? null : views.boot;
  const hydration = sameStart(views.hydration) ? null : views.hydration;
  return (
    <div class="last-start-tab">
      {reported && <StartDetails view={reported.view} title={reported.title} />}
      {boot && <StartDetails view={boot} title="The last start" />}
      {views.boot ? (
        <button type="button" onClick={() => void diagnostics.call("fs.revealInFinder", { path: views.boot!.path })}>
          Show profile file
        </button>
      ) : (
        !reported && <p class="muted">No start has been profiled yet.</p>
      )}
      {hydration && <StartDetails view={hydration} title="The last session load" />}
    </div>
  );
}
