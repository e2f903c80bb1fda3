import type { PendingReport } from "../state/types";
import { waitsOnUser } from "./client";

/** The ids of a report's requests that the program is working on: those waiting on the
    user (an open file chooser) are not work. */
function workIds(report: PendingReport, methodOf: (id: string) => string | undefined): string[] {
  const ids = [...report.running.map((r) => r.id), ...report.queued.flatMap((q) => q.ids), ...report.held];
  return ids.filter((id) => !waitsOnUser(methodOf(id) ?? ""));
}

/** Whether the busy indicator shows: the native side reports slow requests of the page's
    that are not waiting on the user, and the page still has requests in flight. */
export function isBusy(report: PendingReport | null, methodOf: (id: string) => string | undefined, pageRequestsInFlight: number): boolean {
  return report !== null && pageRequestsInFlight > 0 && workIds(report, methodOf).length > 0;
}

/** The busy indicator's words for a "bridgePending" report: what holds things up, in the
    user's terms (never a method name or a request id). */
export function describePending(report: PendingReport): string {
  if (report.waiting?.kind === "microphone") return "Waiting for microphone access…";
  if (report.waiting?.kind === "folder") return `Waiting for access to ${report.waiting.place ?? "a folder"}…`;
  const longest = report.running.reduce((ms, r) => Math.max(ms, r.ms), 0);
  return longest >= 1000 ? `Working… (${Math.round(longest / 1000)} s)` : "Working…";
}
