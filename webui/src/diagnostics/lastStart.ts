import { objectOf, numberOf, textOf } from "./reportFields";
import { sampledPhase, slowStartCause, startTookMs, topLevelPhases, type PhaseFigures, type SlowCause } from "./slowStart";

/** What the Last start tab shows of one profile. */
export interface StartView {
  kind: "app_boot" | "session_hydration";
  fileName: string;
  path: string;
  tookMs: number;
  beforeMs: number;
  totalMs: number;
  verdict: string;
  cause: SlowCause;
  phases: PhaseFigures[];
  /** Stretches no top-level phase covers. */
  gaps: { startMs: number; durationMs: number }[];
  sampleTimes: number[];
  summary: Record<string, unknown>;
}

/** The newest profile file of a type in a listing ("<type>-<ms>-<n>.log"). */
export function newestProfile(names: readonly string[], type: string): string | null {
  const pattern = new RegExp(`^${type}-(\\d+)-(\\d+)\\.log$`);
  let best: { name: string; at: number; n: number } | null = null;
  for (const name of names) {
    const match = pattern.exec(name);
    if (!match) continue;
    const at = Number(match[1]);
    const n = Number(match[2]);
    if (!best || at > best.at || (at === best.at && n > best.n)) best = { name, at, n };
  }
  return best?.name ?? null;
}

export function gapsBetween(phases: readonly PhaseFigures[], totalMs: number): { startMs: number; durationMs: number }[] {
  const sorted = [...phases].sort((a, b) => a.startMs - b.startMs);
  const gaps: { startMs: number; durationMs: number }[] = [];
  let reached = 0;
  for (const p of sorted) {
    if (p.startMs > reached + 1) gaps.push({ startMs: reached, durationMs: p.startMs - reached });
    reached = Math.max(reached, p.startMs + p.durationMs);
  }
  if (totalMs > reached + 1) gaps.push({ startMs: reached, durationMs: totalMs - reached });
  return gaps;
}

export function startView(kind: StartView["kind"], fileName: string, path: string, summary: Record<string, unknown>): StartView {
  const phases = topLevelPhases(summary);
  const totalMs = Math.max(0, numberOf(summary.totalMs, 0));
  const tripped = Array.isArray(summary.trippedBy) ? summary.trippedBy.map((t) => textOf(t)).filter(Boolean) : [];
  const samples = objectOf(summary.stackSamples);
  const sampleTimes = (Array.isArray(samples.phases) ? samples.phases : []).flatMap((g) => {
    const group = objectOf(g);
    return sampledPhase(summary, textOf(group.phase))?.sampleTimes ?? [];
  });
  return {
    kind,
    fileName,
    path,
    tookMs: startTookMs(summary),
    beforeMs: numberOf(summary.beforeProfileMs),
    totalMs,
    verdict: tripped.length === 0 ? "within its limits" : `slow: ${tripped.join("; ")}`,
    cause: slowStartCause(summary),
    phases,
    gaps: gapsBetween(phases, totalMs),
    sampleTimes,
    summary,
  };
}

/** The plot's text alternative: every phase with its duration. */
export function phasesLabel(view: StartView): string {
  const parts = view.phases.map((p) => `${p.name} ${(p.durationMs / 1000).toFixed(2)} s`);
  if (view.beforeMs > 0) parts.unshift(`before profiling ${(view.beforeMs / 1000).toFixed(2)} s`);
  return `Phases of the start: ${parts.join(", ")}`;
}
