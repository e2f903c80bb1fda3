import type { LiveStreamReport } from "../bridge/onlineApi";

/** The waveform of the stream that owns the preview, as its reports arrive: min/max of each
    side per 50 ms bucket, and how much has arrived. */
export interface StreamPeaks {
  streamId: string | null;
  receivedSec: number;
  bucketSec: number;
  leftMin: number[];
  leftMax: number[];
  rightMin: number[];
  rightMax: number[];
  /** The end: "ok" and the body's words, once it came. */
  done: { ok: boolean; status: number; text: string } | null;
}

export const noStreamPeaks: StreamPeaks = {
  streamId: null,
  receivedSec: 0,
  bucketSec: 0.05,
  leftMin: [],
  leftMax: [],
  rightMin: [],
  rightMax: [],
  done: null,
};

/** Adds a report: buckets go where "peaksFrom" says (a report repeated or out of order is
    never counted twice), and another stream starts a fresh picture. */
export function applyStreamReport(peaks: StreamPeaks, report: LiveStreamReport): StreamPeaks {
  const base = peaks.streamId === report.streamId ? peaks : { ...noStreamPeaks, streamId: report.streamId };
  const from = report.peaksFrom;
  // A report past the end would leave a gap: it waits for the missing ones (never happens
  // over one ordered channel, but a picture with holes is worse than one a tick late).
  if (from > base.leftMin.length) return { ...base, receivedSec: Math.max(base.receivedSec, report.receivedSec) };

  const merge = (kept: number[], added: number[]) => kept.slice(0, from).concat(added, kept.slice(from + added.length));
  return {
    ...base,
    receivedSec: Math.max(base.receivedSec, report.receivedSec),
    bucketSec: report.bucketSec > 0 ? report.bucketSec : base.bucketSec,
    leftMin: merge(base.leftMin, report.leftMin),
    leftMax: merge(base.leftMax, report.leftMax),
    rightMin: merge(base.rightMin, report.rightMin),
    rightMax: merge(base.rightMax, report.rightMax),
  };
}

/** The stream ended; `text` is its body as the page read it. */
export function applyStreamDone(peaks: StreamPeaks, streamId: string, ok: boolean, status: number, text: string): StreamPeaks {
  if (peaks.streamId !== null && peaks.streamId !== streamId) return peaks;
  return { ...peaks, streamId, done: { ok, status, text } };
}

/** What the player says of the end: nothing while it runs, the failure's words, or that it is complete. */
export function streamEndText(peaks: StreamPeaks): string {
  if (!peaks.done) return "";
  if (peaks.done.ok) return "Stream complete";
  const words = errorWords(peaks.done.text);
  return words || (peaks.done.status > 0 ? `The stream ended with status ${peaks.done.status}.` : "The stream ended early.");
}

/** The "error" of a JSON body, or the body itself when it is short plain text. */
function errorWords(body: string): string {
  try {
    const parsed: unknown = JSON.parse(body);
    if (typeof parsed === "object" && parsed !== null && typeof (parsed as { error?: unknown }).error === "string")
      return (parsed as { error: string }).error;
  } catch {
    // plain text
  }
  return body.length <= 200 ? body : "";
}
