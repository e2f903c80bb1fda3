import type { TransferProgress } from "../bridge/onlineApi";
import { amountText } from "./format";

/** One download or upload the page started with a progress id. */
export interface Transfer {
  id: string;
  name: string;
  direction: "download" | "upload";
  bytesMoved: number;
  totalBytes: number;
  cancelling: boolean;
  /** Recent (time in ms, bytes) marks, for the speed. */
  marks: { at: number; bytes: number }[];
}

/** How far back the speed looks. */
const SPEED_WINDOW_MS = 3000;

export function startTransfer(list: readonly Transfer[], id: string, name: string, direction: Transfer["direction"], now: number): Transfer[] {
  return [...list.filter((t) => t.id !== id), { id, name, direction, bytesMoved: 0, totalBytes: -1, cancelling: false, marks: [{ at: now, bytes: 0 }] }];
}

/** A "transferProgress" push; one for an id the page does not know is ignored. */
export function applyTransferProgress(list: readonly Transfer[], progress: TransferProgress, now: number): Transfer[] {
  return list.map((t) => {
    if (t.id !== progress.progressId) return t;
    const marks = [...t.marks, { at: now, bytes: progress.bytesMoved }].filter((m, i, all) => i === all.length - 1 || now - m.at <= SPEED_WINDOW_MS);
    return { ...t, bytesMoved: progress.bytesMoved, totalBytes: progress.totalBytes, marks };
  });
}

/** The transfer's answer came: it leaves the list. */
export function finishTransfer(list: readonly Transfer[], id: string): Transfer[] {
  return list.filter((t) => t.id !== id);
}

/** The user asked to cancel it; it stays until its answer comes. */
export function markCancelling(list: readonly Transfer[], id: string): Transfer[] {
  return list.map((t) => (t.id === id ? { ...t, cancelling: true } : t));
}

/** Bytes a second over the last few seconds (0 until two marks are apart). */
export function speedOf(transfer: Transfer): number {
  const first = transfer.marks[0];
  const last = transfer.marks[transfer.marks.length - 1];
  if (!first || !last || last.at <= first.at) return 0;
  return ((last.bytes - first.bytes) * 1000) / (last.at - first.at);
}

/** "12.4 of 80.0 MB, 2.1 MB/s, 32 s left" (the parts that can be told). */
export function transferText(transfer: Transfer): string {
  const parts = [amountText(transfer.bytesMoved, transfer.totalBytes)];
  const speed = speedOf(transfer);
  if (speed > 0) {
    parts.push(`${speed >= 1e6 ? `${(speed / 1e6).toFixed(1)} MB/s` : `${(speed / 1e3).toFixed(1)} kB/s`}`);
    if (transfer.totalBytes > 0) parts.push(`${timeLeftText((transfer.totalBytes - transfer.bytesMoved) / speed)} left`);
  }
  if (transfer.cancelling) parts.push("Cancelling…");
  return parts.join(", ");
}

/** "45 s", "3 min", "1 h 5 min". */
export function timeLeftText(seconds: number): string {
  const s = Math.max(0, Math.ceil(seconds));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.ceil(s / 60)} min`;
  return `${Math.floor(s / 3600)} h ${Math.round((s % 3600) / 60)} min`;
}

/** The progress bar's fraction, or null when the total is unknown. */
export function fractionOf(transfer: Transfer): number | null {
  return transfer.totalBytes > 0 ? Math.min(1, transfer.bytesMoved / transfer.totalBytes) : null;
}

/** A new progress id: letters, digits and "-" only. */
export function newProgressId(kind: string, counter: number, now = Date.now()): string {
  return `${kind}-${now.toString(36)}-${counter}`.replace(/[^A-Za-z0-9_-]/g, "").slice(0, 64);
}
