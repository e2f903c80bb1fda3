import { useState } from "preact/hooks";
import type { AppContext } from "../app/context";
import { jobLabel, outcomeText, progressText, runningJobs } from "./regionJobs";
import { regionJobsFor } from "./regionJobFlows";

/** "Region jobs" in the transport bar: how many run, and on click the list of them, each
    with its progress and a way to cancel it. Finished rows say how they ended. */
export function RegionJobsStatus({ context }: { context: AppContext }) {
  const controller = regionJobsFor(context);
  const jobs = [...controller.jobs.value.values()];
  const [open, setOpen] = useState(false);
  if (jobs.length === 0 && !open) return null;
  const running = runningJobs(controller.jobs.value).length;

  return (
    <div class="group region-jobs">
      <span role="status" aria-label="Region jobs">
        {running > 0 ? `${running} running` : "none running"}
      </span>
      <button type="button" aria-expanded={open} aria-controls="region-job-list" onClick={() => setOpen(!open)}>
        Region jobs
      </button>
      {open && (
        <ul id="region-job-list" class="region-job-list" aria-label="Region jobs list" onKeyDown={(e) => e.key === "Escape" && setOpen(false)}>
          {jobs.length === 0 && <li>No region jobs</li>}
          {jobs.map((job) => {
            const label = jobLabel(job);
            const ended = job.outcome.kind !== "running";
            return (
              <li key={job.id} class={`region-job ${job.outcome.kind}`}>
                <span class="label">{label}</span>
                <span
                  role="progressbar"
                  aria-label={`Progress of ${label}`}
                  aria-valuemin={0}
                  aria-valuemax={100}
                  aria-valuenow={job.fraction === null ? undefined : Math.round(job.fraction * 100)}
                  aria-valuetext={progressText(job)}
                  class={job.fraction === null ? "indeterminate" : ""}
                >
                  <span class="fill" style={{ width: `${Math.round((job.fraction ?? 0) * 100)}%` }} />
                </span>
                {ended ? (
                  <>
                    <span class="outcome">{outcomeText(job.outcome)}</span>
                    <button type="button" aria-label={`Dismiss ${label}`} onClick={() => controller.dismiss(job.id)}>
                      ×
                    </button>
                  </>
                ) : (
                  <button type="button" aria-label={`Cancel ${label}`} onClick={() => void controller.cancel(job.id)}>
                    Cancel
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
