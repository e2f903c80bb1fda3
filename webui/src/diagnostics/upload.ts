import { incidentType, reportId, type Report } from "./reportFields";

/** The page's upload of a queued report: one POST of JSON per report, whose shape is the one
    the native side's size estimate models (so a report bounded there fits here):
    - the report's fields are the properties of one event, written as JSON text inside the
      body;
    - each member of "details", "lastActionDetails" and "reportBoundsDropped" is JSON text
      inside that;
    - "nativeStack" goes three times (shown, read by error tracking, used for grouping) and
      "details.pluginName" twice (once more as the event's plug-in);
    - a plug-in scan's "scanDebugLog" and a slow start's "profileJournal" go as head and tail. */

/** The largest body sent. */
export const MAX_BODY_BYTES = 1024 * 1024;
/** What a trimmed retry keeps of each log tail and of the stack. */
export const TRIMMED_TAIL_CHARS = 8000;

const LOG_TAILS = ["diagnosticLogTail", "sessionLogTail", "nativeTraceTail"];

/** The first `n` characters (code points, as the native side counts them). */
function headChars(text: string, n: number): string {
  if (!/[\uD800-\uDFFF]/.test(text)) return text.length <= n ? text : text.slice(0, n);
  const chars = Array.from(text);
  return chars.length <= n ? text : chars.slice(0, n).join("");
}

function tailChars(text: string, n: number): string {
  if (!/[\uD800-\uDFFF]/.test(text)) return text.length <= n ? text : text.slice(text.length - n);
  const chars = Array.from(text);
  return chars.length <= n ? text : chars.slice(chars.length - n).join("");
}

/** The event name a report is sent under. */
export function eventName(report: Report): string {
  return `quillmoor_${incidentType(report) || "unknown"}`;
}

/** The properties of the event, in the report's field order. */
function eventProperties(report: Report, trimmed: boolean): Record<string, unknown> {
  const type = incidentType(report);
  const scan = type.startsWith("plugin_scan_");
  const slow = type.startsWith("slow_");
  const cut = (text: unknown) => (trimmed && typeof text === "string" ? tailChars(text, TRIMMED_TAIL_CHARS) : text);
  const props: Record<string, unknown> = {};

  for (const [key, value] of Object.entries(report)) {
    if (key === "details" && typeof value === "object" && value !== null && !Array.isArray(value)) {
      for (const [member, memberValue] of Object.entries(value)) {
        const name = `details.${member}`;
        if (scan && member === "scanDebugLog" && typeof memberValue === "string") {
          props[`${name}Head`] = JSON.stringify(headChars(memberValue, 20000));
          props[`${name}Tail`] = JSON.stringify(tailChars(memberValue, 80000));
        } else if (slow && member === "profileJournal" && typeof memberValue === "string") {
          props[`${name}Head`] = headChars(memberValue, 20000);
          props[`${name}Tail`] = tailChars(memberValue, 40000);
        } else {
          props[name] = JSON.stringify(memberValue ?? null);
          if (member === "pluginName") props.pluginName = props[name];
        }
      }
    } else if (key === "details" || key === "lastActionDetails" || key === "reportBoundsDropped") {
      props[key] = JSON.stringify(value ?? null);
    } else if (key === "nativeStack") {
      const stack = cut(value);
      props.nativeStack = stack;
      props.exceptionStack = stack;
      props.groupingStack = stack;
    } else {
      props[key] = LOG_TAILS.includes(key) ? cut(value) : value;
    }
  }
  return props;
}

/** The body of one report's upload, exactly as sent. */
export function uploadBody(report: Report, trimmed = false): string {
  return JSON.stringify({ event: eventName(report), reportId: reportId(report), properties: JSON.stringify(eventProperties(report, trimmed)) });
}

export function utf8Bytes(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      bytes += 4;
      i++;
    } else bytes += 3;
  }
  return bytes;
}

//==============================================================================
/** What an upload attempt came to. */
export type UploadOutcome =
  | { kind: "delivered" }
  /** Not reported to the native side: the report stays and is offered again. */
  | { kind: "unreachable" }
  | { kind: "notReported"; status: number }
  /** Reported with "diagnostics.reportUploadFailed". */
  | { kind: "failed"; reason: "rejected" | "too_large" | "server_error"; status: number; answer: string; payloadIndex: number; trimmed: boolean };

/** The statuses that say nothing about the report itself (sign-in, a proxy, rate limits). */
const NOT_REPORTED = new Set([401, 403, 404, 407, 408, 425, 429]);

/** One answer of the service, classified; "retry" means: send the trimmed report once. */
export function classifyAnswer(status: number, payloadIndex: number): "delivered" | "retry" | "too_large" | "rejected" | "server_error" | "notReported" {
  if (status >= 200 && status < 300) return "delivered";
  if (status === 413) return payloadIndex === 0 ? "retry" : "too_large";
  if (NOT_REPORTED.has(status)) return "notReported";
  if (status >= 400 && status < 500) return "rejected";
  if (status >= 500 && status < 600) return "server_error";
  return "notReported";
}

export interface PostAnswer {
  status: number;
  text: string;
}

/** Sends one report: the whole report, then once trimmed when it was too large. `post`
    throws when the service cannot be reached. */
export async function sendReport(report: Report, post: (body: string) => Promise<PostAnswer>): Promise<UploadOutcome> {
  for (const payloadIndex of [0, 1]) {
    const trimmed = payloadIndex === 1;
    const body = uploadBody(report, trimmed);
    if (utf8Bytes(body) > MAX_BODY_BYTES) {
      if (trimmed) return { kind: "failed", reason: "too_large", status: 0, answer: "", payloadIndex, trimmed };
      continue;
    }
    let answer: PostAnswer;
    try {
      answer = await post(body);
    } catch {
      return { kind: "unreachable" };
    }
    const verdict = classifyAnswer(answer.status, payloadIndex);
    if (verdict === "retry") continue;
    if (verdict === "delivered") return { kind: "delivered" };
    if (verdict === "notReported") return { kind: "notReported", status: answer.status };
    return { kind: "failed", reason: verdict, status: answer.status, answer: answer.text.slice(0, 500), payloadIndex, trimmed };
  }
  return { kind: "failed", reason: "too_large", status: 413, answer: "", payloadIndex: 1, trimmed: true };
}

/** The parameters of "diagnostics.reportUploadFailed" for a failed outcome. */
export function failureParams(report: Report, outcome: Extract<UploadOutcome, { kind: "failed" }>): Record<string, unknown> {
  return {
    reportId: reportId(report),
    kind: outcome.reason,
    status: outcome.status,
    answer: outcome.answer,
    failedEvent: eventName(report),
    failedPayloadIndex: outcome.payloadIndex,
    trimmed: outcome.trimmed,
  };
}

/** The outcome in the user's words. */
export function outcomeText(outcome: UploadOutcome): string {
  switch (outcome.kind) {
    case "delivered":
      return "Sent";
    case "unreachable":
      return "The report service could not be reached; the report stays in the queue.";
    case "notReported":
      return `The report service did not take the report now (HTTP ${outcome.status}); it stays in the queue.`;
    case "failed":
      if (outcome.reason === "rejected") return `The report service refused this report (HTTP ${outcome.status}); it will not be offered again.`;
      if (outcome.reason === "too_large") return "This report is too large for the report service, even shortened; it will not be offered again.";
      return `The report service had a problem (HTTP ${outcome.status}); the report stays in the queue and is tried again later.`;
  }
}

/** The POST over the page's own fetch. */
export function fetchPost(address: string): (body: string) => Promise<PostAnswer> {
  return async (body) => {
    const response = await fetch(address, { method: "POST", headers: { "Content-Type": "application/json" }, body });
    return { status: response.status, text: await response.text().catch(() => "") };
  };
}
