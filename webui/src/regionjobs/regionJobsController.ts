import { signal } from "@preact/signals";
import type { AppContext } from "../app/context";
import { BridgeError } from "../bridge/errors";
import { regionJobsApi, type RegionJobsApi } from "../bridge/regionJobsApi";
import type { NoticeCenter } from "../notices/noticeCenter";
import { jobFailureNotice } from "./jobFailures";
import { analysisFromReply, keepCurrent, withAnalysis, type RegionAnalyses } from "./regionAnalyses";
import { applyProgress, finishJob, isBeingProcessed, newJobId, removeJob, startJob, type RegionJobKind, type RegionJobs } from "./regionJobs";

/** How long a finished row stays in the jobs list before it fades out. */
const doneRowMillis = 2500;

/** The region jobs of the page: starting them, following their pushes and replies, and the
    tempo and key they found. One per page; the arrange view and the transport bar read it. */
export class RegionJobsController {
  readonly jobs = signal<RegionJobs>(new Map());
  readonly analyses = signal<RegionAnalyses>(new Map());
  readonly api: RegionJobsApi;
  private readonly notices: NoticeCenter;

  constructor(context: AppContext, private readonly timers = { setTimeout: (f: () => void, ms: number) => window.setTimeout(f, ms) }) {
    this.api = regionJobsApi(context.bridge);
    this.notices = context.notices;
    context.pushes.on("regionJobProgress", (data) => (this.jobs.value = applyProgress(this.jobs.value, data)));
  }

  isBeingProcessed(regionId: string): boolean {
    return isBeingProcessed(this.jobs.value, regionId);
  }

  /** Runs one job under a fresh id: its row appears at once, its reply ends it. A failure
      (not a cancel) is also told in the notice area. */
  async run<T>(kind: RegionJobKind, regionId: string, regionName: string, work: (jobId: string) => Promise<T>): Promise<T | undefined> {
    const id = newJobId();
    this.jobs.value = startJob(this.jobs.value, { id, kind, regionId, regionName });
    let reply: unknown;
    try {
      reply = await work(id);
    } catch (error) {
      reply = error instanceof BridgeError ? `error: ${error.message}` : `error: ${String(error)}`;
    }
    this.jobs.value = finishJob(this.jobs.value, id, reply);
    const job = this.jobs.value.get(id);
    if (job?.outcome.kind === "failed") this.notices.show({ key: `region-job-${id}`, kind: "error", ...jobFailureNotice(job, job.outcome.message) });
    if (job?.outcome.kind === "done") this.timers.setTimeout(() => (this.jobs.value = removeJob(this.jobs.value, id)), doneRowMillis);
    return job?.outcome.kind === "done" ? (reply as T) : undefined;
  }

  cancel(jobId: string): Promise<unknown> {
    return this.api.cancel(jobId).catch(() => undefined);
  }

  dismiss(jobId: string): void {
    this.jobs.value = removeJob(this.jobs.value, jobId);
  }

  /** Detects tempo and key and keeps them for the region's clip. */
  async detectTempoAndKey(regionId: string, clipId: string, regionName: string): Promise<void> {
    const reply = await this.run("analysis", regionId, regionName, () => this.api.analyzeAudio(regionId, "both"));
    const analysis = analysisFromReply(regionId, clipId, reply);
    if (analysis) this.analyses.value = withAnalysis(this.analyses.value, analysis);
  }

  /** After the region list changed: analyses of regions on another clip (or gone) go. */
  followRegions(clipOfRegion: (regionId: string) => string | undefined): void {
    this.analyses.value = keepCurrent(this.analyses.value, clipOfRegion);
  }
}
