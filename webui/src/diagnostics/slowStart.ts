import { numberOf, objectOf, secondsText, textOf } from "./reportFields";

/** Why a start (or a session load) was slow, from its profile summary: one sentence that
    finishes "…took N s to start last time: …", and the figures it rests on. */
export interface SlowCause {
  /** Which rule decided, 1 to 7, in the order they are tried. */
  rule: number;
  sentence: string;
  figures: string[];
}

/** A top-level phase of a profile summary. */
export interface PhaseFigures {
  name: string;
  startMs: number;
  durationMs: number;
  /** CPU time spent in it; -1 when unknown. */
  cpuMs: number;
}

const SPLASH_SCAN = "plug-in scan (splash)";

export function topLevelPhases(summary: unknown): PhaseFigures[] {
  const phases = objectOf(summary).phases;
  if (!Array.isArray(phases)) return [];
  return phases
    .map(objectOf)
    .filter((p) => textOf(p.parent) === "" && textOf(p.name) !== "")
    .map((p) => ({ name: textOf(p.name), startMs: numberOf(p.startMs, 0), durationMs: Math.max(0, numberOf(p.durationMs, 0)), cpuMs: numberOf(p.cpuMs) }));
}

/** The stack samples' group for a phase: its dominant frame and module, and its top frames. */
export interface SampledPhase {
  dominantFrame: string;
  dominantModule: string;
  topFrames: { frame: string; hits: number }[];
  sampleTimes: number[];
}

export function sampledPhase(summary: unknown, phase: string): SampledPhase | null {
  const samples = objectOf(objectOf(summary).stackSamples);
  const groups = [...(Array.isArray(samples.phases) ? samples.phases : []), ...(Array.isArray(samples.topLevelPhases) ? samples.topLevelPhases : [])].map(objectOf);
  const group = groups.find((g) => textOf(g.phase) === phase) ?? groups.find((g) => textOf(g.topLevelPhase) === phase);
  if (!group) return null;
  const detailed = groups.find((g) => textOf(g.phase) === phase && Array.isArray(g.topFrames)) ?? group;
  const topFrames = (Array.isArray(detailed.topFrames) ? detailed.topFrames : []).map(objectOf).map((f) => ({ frame: textOf(f.frame), hits: numberOf(f.hits, 0) }));
  const first = numberOf(group.firstSampleAtMs);
  const last = numberOf(group.lastSampleAtMs);
  return {
    dominantFrame: textOf(group.dominantFrame),
    dominantModule: textOf(group.dominantModule),
    topFrames,
    sampleTimes: first < 0 ? [] : last > first ? [first, last] : [first],
  };
}

/** What the program waited for, from the frame where the waiting phase spent its samples. */
export function waitedFor(frame: string, module: string): string {
  const where = `${frame} ${module}`;
  if (/waitForFrontend|posix_spawn|g_spawn|waitpid|WebKitWebProcess|webkit/i.test(where)) return "for the built-in web view's process";
  if (/(^|[^a-z])(p?read(v|64)?|open(at)?|fread|f?stat|fsync)($|[^a-z])|loadFile|readFile|File::load|InputStream/i.test(where)) return "for the disk";
  return frame ? `in ${frame}${module ? ` (${module})` : ""}` : "for something outside it";
}

function percent(value: number): string {
  return `${Math.round(value)} %`;
}

export function slowStartCause(summaryValue: unknown): SlowCause {
  const summary = objectOf(summaryValue);
  const machine = objectOf(summary.machine);
  const phases = topLevelPhases(summary);
  const slowest = phases.reduce<PhaseFigures | null>((best, p) => (best === null || p.durationMs > best.durationMs ? p : best), null);
  const outcome = textOf(summary.outcome, "completed");
  const before = numberOf(summary.beforeProfileMs);

  if (outcome !== "completed") {
    const detail = textOf(summary.outcomeDetail);
    return { rule: 1, sentence: "the window's page did not finish loading in time", figures: [`Outcome: ${outcome}${detail ? ` (${detail})` : ""}`] };
  }

  if (slowest && slowest.name === SPLASH_SCAN)
    return { rule: 2, sentence: "it was scanning new plug-ins", figures: [`Plug-in scan: ${secondsText(slowest.durationMs)}`] };

  const busy = numberOf(machine.systemCpuBusyPercent);
  const ownShare = numberOf(summary.cpuPercentOfWall, numberOf(machine.processCpuPercentOfWall));
  if (busy >= 85 && ownShare >= 0 && ownShare <= 40)
    return {
      rule: 3,
      sentence: "your computer was busy with other work",
      figures: [`The computer was ${percent(busy)} busy`, `Quillmoor Pro used ${percent(ownShare)} of the time for its own work`],
    };

  const available = numberOf(machine.memoryAvailableMBAtBegin);
  if (available >= 0 && available < 512)
    return { rule: 4, sentence: "memory was short", figures: [`${Math.round(available)} MB of memory was free when it started`] };

  if (slowest && slowest.cpuMs >= 0 && slowest.durationMs > 0 && slowest.cpuMs < 0.2 * slowest.durationMs) {
    const sampled = sampledPhase(summary, slowest.name);
    return {
      rule: 5,
      sentence: `Quillmoor Pro was waiting ${waitedFor(sampled?.dominantFrame ?? "", sampled?.dominantModule ?? "")}`,
      figures: [
        `${slowest.name}: ${secondsText(slowest.durationMs)}, of which ${secondsText(slowest.cpuMs)} of work`,
        ...(sampled?.dominantFrame ? [`Most samples in ${sampled.dominantFrame}${sampled.dominantModule ? ` (${sampled.dominantModule})` : ""}`] : []),
      ],
    };
  }

  if (before > 3000)
    return { rule: 6, sentence: "it was slow to get going before it could measure anything", figures: [`Before measuring began: ${secondsText(before)}`] };

  const name = slowest?.name ?? textOf(summary.slowestPhase, "the start");
  const duration = slowest?.durationMs ?? numberOf(summary.slowestPhaseMs, 0);
  const sampled = slowest ? sampledPhase(summary, slowest.name) : null;
  return {
    rule: 7,
    sentence: `${name} took ${secondsText(duration)} of work`,
    figures: [
      `${name}: ${secondsText(duration)}${slowest && slowest.cpuMs >= 0 ? `, of which ${secondsText(slowest.cpuMs)} of work` : ""}`,
      ...(sampled?.dominantFrame ? [`Most samples in ${sampled.dominantFrame}${sampled.dominantModule ? ` (${sampled.dominantModule})` : ""}`] : []),
    ],
  };
}

/** The whole time from the launch: the profile's own time and the time before it began. */
export function startTookMs(summaryValue: unknown): number {
  const summary = objectOf(summaryValue);
  return Math.max(0, numberOf(summary.totalMs, 0)) + Math.max(0, numberOf(summary.beforeProfileMs, 0));
}

/** The summary of a profile file: the JSON between its header line and its journal. */
export function summaryOfProfileFile(text: string): Record<string, unknown> | null {
  const start = text.indexOf("\n");
  const end = text.search(/\r?\n\r?\n# Journal/);
  if (start < 0) return null;
  try {
    const value: unknown = JSON.parse(text.slice(start + 1, end < 0 ? undefined : end));
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}
