import type { PendingReport } from "../state/types";

/** The native worker lane a method runs on, as the bridge intake assigns them. */
export function laneOf(method: string): "network" | "long jobs" | "file" {
  if (method === "fs.uploadFile" || method === "fs.downloadFile") return "network";
  if (LONG_JOBS.has(method)) return "long jobs";
  return "file";
}

const LONG_JOBS = new Set([
  "regions.generateAllWaveformPeaks", "regions.getWaveformPeaks", "recording.generateFinalPeaks", "fs.saveFileDialog.write",
  "audio.writePeaksFile", "audio.analyzeFile", "inserts.probeAuParameterText", "diagnostics.prepareCaseUpload",
  "diagnostics.discardCaseUpload", "regions.timeStretch",
]);

/** The busy indicator's text for a "bridgePending" report: what runs on which lane and
    for how long, how much waits behind it, and any permission prompt holding things up. */
export function describePending(report: PendingReport, methodOf: (id: string) => string | undefined): string {
  const running = report.running.map((r) => {
    const method = methodOf(r.id);
    const what = method ? `${laneOf(method)} lane: ${method}` : `request ${r.id}`;
    return `${what} (${(r.ms / 1000).toFixed(1)} s)`;
  });
  const queued = report.queued.reduce((n, q) => n + q.ids.length, 0);
  const waiting =
    report.waiting?.kind === "microphone"
      ? "waiting for microphone access"
      : report.waiting?.kind === "folder"
        ? `waiting for access to ${report.waiting.place ?? "a folder"}`
        : "";
  return [running.join(", "), queued ? `${queued} queued` : "", waiting].filter(Boolean).join(" · ") || "Working…";
}
