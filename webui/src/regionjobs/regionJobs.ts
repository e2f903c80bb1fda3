/** The page's record of the region jobs it started: what each is, how far it got (from the
    "regionJobProgress" pushes) and how it ended (from its reply). Pushes and replies may
    arrive in any order, late or twice; a job is known only once the page started it. */

export type RegionJobKind = "invert" | "stretch" | "warp" | "analysis" | "waveform" | "loudness" | "export";

export const jobTitles: Record<RegionJobKind, string> = {
  invert: "Invert phase",
  stretch: "Time stretch",
  warp: "Warp",
  analysis: "Tempo and key",
  waveform: "Waveform",
  loudness: "Loudness",
  export: "Export",
};

export type RegionJobOutcome = { kind: "running" } | { kind: "done" } | { kind: "cancelled" } | { kind: "failed"; message: string };

export interface RegionJob {
  id: string;
  kind: RegionJobKind;
  regionId: string;
  regionName: string;
  /** 0 … 1 once the job reported a fraction; null while it has not (indeterminate). */
  fraction: number | null;
  started: boolean;
  outcome: RegionJobOutcome;
}

export type RegionJobs = ReadonlyMap<string, RegionJob>;

let counter = 0;

/** "job-" + a counter + a random part: distinct within the page and across reloads. */
export function newJobId(random: () => number = Math.random): string {
  counter += 1;
  return `job-${counter}-${Math.floor(random() * 0x100000000).toString(16)}`;
}

export function jobLabel(job: Pick<RegionJob, "kind" | "regionName">): string {
  return `${jobTitles[job.kind]}: ${job.regionName}`;
}

export function startJob(jobs: RegionJobs, job: Omit<RegionJob, "fraction" | "started" | "outcome">): RegionJobs {
  const next = new Map(jobs);
  next.set(job.id, { ...job, fraction: null, started: false, outcome: { kind: "running" } });
  return next;
}

/** Applies one "regionJobProgress" push; unknown ids and pushes after the end change nothing,
    and a fraction never goes back. */
export function applyProgress(jobs: RegionJobs, push: unknown): RegionJobs {
  if (typeof push !== "object" || push === null) return jobs;
  const { jobId, state, fraction } = push as { jobId?: unknown; state?: unknown; fraction?: unknown };
  if (typeof jobId !== "string") return jobs;
  const job = jobs.get(jobId);
  if (!job || job.outcome.kind !== "running") return jobs;

  let updated = job;
  if (state === "started") updated = { ...job, started: true };
  else if (state === "progress" && typeof fraction === "number" && Number.isFinite(fraction))
    updated = { ...job, started: true, fraction: Math.max(job.fraction ?? 0, Math.min(1, Math.max(0, fraction))) };
  else if (state === "finished") updated = { ...job, started: true, fraction: job.fraction === null ? null : 1 };
  if (updated === job) return jobs;

  const next = new Map(jobs);
  next.set(jobId, updated);
  return next;
}

/** The outcome a reply gives: a text beginning "error: " fails ("error: cancelled" reads as
    cancelled), a bridge error object fails with its message, null fails as a region that is
    gone, anything else succeeds. */
export function outcomeOfReply(reply: unknown): RegionJobOutcome {
  if (typeof reply === "string" && reply.startsWith("error: ")) {
    const message = reply.slice("error: ".length);
    return message === "cancelled" ? { kind: "cancelled" } : { kind: "failed", message };
  }
  if (reply === null || reply === undefined) return { kind: "failed", message: "The region is no longer there" };
  if (typeof reply === "object" && reply !== null && "error" in reply) {
    const error = (reply as { error: unknown }).error;
    const message = typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string"
      ? (error as { message: string }).message
      : String(error);
    return message === "Cancelled" ? { kind: "cancelled" } : { kind: "failed", message };
  }
  return { kind: "done" };
}

/** Ends a job with its reply; a second reply for the same job changes nothing. */
export function finishJob(jobs: RegionJobs, jobId: string, reply: unknown): RegionJobs {
  const job = jobs.get(jobId);
  if (!job || job.outcome.kind !== "running") return jobs;
  const outcome = outcomeOfReply(reply);
  const next = new Map(jobs);
  next.set(jobId, { ...job, outcome, fraction: outcome.kind === "done" ? 1 : job.fraction });
  return next;
}

export function removeJob(jobs: RegionJobs, jobId: string): RegionJobs {
  if (!jobs.has(jobId)) return jobs;
  const next = new Map(jobs);
  next.delete(jobId);
  return next;
}

export function runningJobs(jobs: RegionJobs): RegionJob[] {
  return [...jobs.values()].filter((job) => job.outcome.kind === "running");
}

/** Whether a region has an invert or stretch running (those two may not overlap). */
export function isBeingProcessed(jobs: RegionJobs, regionId: string): boolean {
  return runningJobs(jobs).some((job) => job.regionId === regionId && (job.kind === "invert" || job.kind === "stretch" || job.kind === "warp"));
}

/** How far a job got, in words: "Time stretch: 40%", or "Time stretch running" before (or
    without) a fraction. */
export function progressText(job: Pick<RegionJob, "kind" | "fraction">): string {
  return job.fraction === null ? `${jobTitles[job.kind]} running` : `${jobTitles[job.kind]}: ${Math.round(job.fraction * 100)}%`;
}

/** What a finished row says: nothing while running. */
export function outcomeText(outcome: RegionJobOutcome): string {
  switch (outcome.kind) {
    case "running": return "";
    case "done": return "Done";
    case "cancelled": return "Cancelled";
    case "failed": return outcome.message;
  }
}
