import { describe, expect, it } from "vitest";
import { applyProgress, finishJob, isBeingProcessed, jobLabel, newJobId, outcomeOfReply, outcomeText, progressText, RegionJobs, startJob } from "./regionJobs";

const started = (): RegionJobs => startJob(new Map(), { id: "j", kind: "stretch", regionId: "r", regionName: "Drums" });
const apply = (jobs: RegionJobs, ...pushes: unknown[]) => pushes.reduce<RegionJobs>((all, push) => applyProgress(all, push), jobs);

describe("region jobs", () => {
  it("follows its pushes and never moves its fraction back", () => {
    const jobs = apply(started(), { jobId: "j", state: "started" }, { jobId: "j", state: "progress", fraction: 0.4 },
      { jobId: "j", state: "progress", fraction: 0.2 }, { jobId: "j", state: "progress", fraction: 1.7 });
    expect(jobs.get("j")).toMatchObject({ started: true, fraction: 1 });
    expect(jobLabel(jobs.get("j")!)).toBe("Time stretch: Drums");
    expect(progressText(jobs.get("j")!)).toBe("Time stretch: 100%");
    expect(progressText(started().get("j")!)).toBe("Time stretch running");
  });

  it("ignores unknown ids, bad pushes and pushes after the reply", () => {
    const jobs = started();
    for (const push of [null, "x", { jobId: "other", state: "progress", fraction: 0.5 }, { jobId: "j", state: "progress", fraction: Number.NaN }])
      expect(applyProgress(jobs, push)).toBe(jobs);

    const done = finishJob(jobs, "j", { region: {} });
    expect(apply(done, { jobId: "j", state: "progress", fraction: 0.1 }, { jobId: "j", state: "finished" })).toBe(done);
    expect(finishJob(done, "j", "error: cancelled")).toBe(done); // a second reply
  });

  it("takes a reply that comes before its pushes", () => {
    const jobs = apply(finishJob(started(), "j", "error: cancelled"), { jobId: "j", state: "started" });
    expect(outcomeText(jobs.get("j")!.outcome)).toBe("Cancelled");
  });

  const replies: [unknown, string][] = [
    ["error: cancelled", "Cancelled"],
    ["error: the region changed while it was being processed; nothing was changed. Try again.", "the region changed while it was being processed; nothing was changed. Try again."],
    [{ error: { code: "VALIDATION", message: "Keyframes must be finite" } }, "Keyframes must be finite"],
    [{ error: { code: "INVALID_STATE", message: "Cancelled" } }, "Cancelled"],
    [null, "The region is no longer there"],
    [{ success: true }, "Done"],
  ];
  it.each(replies)("reads the reply %j as %s", (reply, text) => expect(outcomeText(outcomeOfReply(reply))).toBe(text));

  it("knows which regions are being processed", () => {
    const jobs = started();
    expect(isBeingProcessed(jobs, "r")).toBe(true);
    expect(isBeingProcessed(finishJob(jobs, "j", {}), "r")).toBe(false);
    expect(isBeingProcessed(startJob(new Map(), { id: "a", kind: "analysis", regionId: "r", regionName: "x" }), "r")).toBe(false);
  });

  it("makes distinct job ids", () => {
    expect(newJobId(() => 0.5)).toMatch(/^job-\d+-80000000$/);
    expect(newJobId()).not.toBe(newJobId());
  });
});
