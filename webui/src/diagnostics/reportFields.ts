import { isObject } from "../bridge/errors";

/** A queued diagnostic report as the native side lists it: a JSON object whose fields are
    read defensively (a report file may be old, bounded or hand-edited). */
export type Report = Record<string, unknown>;

/** A start-up notice ("app.takeStartupNotices"). */
export interface StartupNotice {
  code: string;
  title: string;
  message: string;
}

/** Control characters (a BEL, an escape) never reach the screen. */
export function printable(text: string): string {
  return text.replace(/[\u0000-\u0008\u000b-\u001f\u007f]/g, "");
}

export function textOf(value: unknown, fallback = ""): string {
  return typeof value === "string" ? printable(value) : fallback;
}

export function numberOf(value: unknown, fallback = -1): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

export function objectOf(value: unknown): Record<string, unknown> {
  return isObject(value) ? value : {};
}

export function reportId(report: Report): string {
  return textOf(report.reportId);
}

export function incidentType(report: Report): string {
  return textOf(report.incidentType);
}

export function detailsOf(report: Report): Record<string, unknown> {
  return objectOf(report.details);
}

export function parseStartupNotices(value: unknown): StartupNotice[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).map((n) => ({ code: textOf(n.code), title: textOf(n.title), message: textOf(n.message) }));
}

/** The reports of a "diagnostics.getQueuedReports" answer that carry an id. */
export function parseReports(value: unknown): Report[] {
  if (!Array.isArray(value)) return [];
  return value.filter((r): r is Report => isObject(r) && typeof r.reportId === "string" && r.reportId !== "");
}

/** "1.2 s", "13.3 s", "2 min 5 s". */
export function secondsText(ms: number): string {
  const s = ms / 1000;
  if (s < 120) return `${s.toFixed(1)} s`;
  return `${Math.floor(s / 60)} min ${Math.round(s % 60)} s`;
}

/** The report's time as the user's clock shows it. */
export function whenText(report: Report): string {
  const at = Date.parse(textOf(report.occurredAt));
  return Number.isNaN(at) ? "unknown time" : new Date(at).toLocaleString();
}
