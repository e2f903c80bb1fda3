import type { BounceKind } from "./bounceForm";

export type BouncePhase = "running" | "cancelling" | "done" | "failed" | "cancelled";

/** What the bounce dialog shows of a running bounce. */
export interface BounceProgress {
  phase: BouncePhase;
  kind: BounceKind;
  /** 0 to 1, never falling; null while the bounce cannot say (one track's range). */
  fraction: number | null;
  /** The line above the bar. */
  label: string;
  /** What the bar says to a screen reader. */
  valueText: string;
  /** Why the bounce failed, in the native side's words. */
  error: string | null;
  /** The bounce request has been answered. */
  bounceAnswered: boolean;
  /** The cancel request has been answered. */
  cancelAnswered: boolean;
  /** The cancelled render had not stopped when the cancel was answered. */
  stillStopping: boolean;
}

export type BounceEvent =
  /** "bounceMixProgress": {"currentSeconds", "totalSeconds"} */
  | { type: "mixProgress"; data: unknown }
  /** "bounceProgress": {"currentTrackIndex", "totalTracks", "currentTrackName", "overallProgress"?} */
  | { type: "stemProgress"; data: unknown }
  | { type: "cancel" }
  | { type: "cancelReply"; stopped: boolean }
  | { type: "bounceReply"; error: string | null };

/** The native text of a bounce that was cancelled. */
export const CANCELLED_TEXT = "Bounce cancelled";

const STARTING: Record<BounceKind, string> = { mix: "Bouncing the mix", stems: "Bouncing stems", track: "Bouncing the track" };

export function startProgress(kind: BounceKind, trackName = ""): BounceProgress {
  const label = kind === "track" && trackName !== "" ? `Bouncing ${trackName}` : STARTING[kind];
  return {
    phase: "running",
    kind,
    fraction: kind === "track" ? null : 0,
    label,
    valueText: kind === "track" ? "Working" : "Starting",
    error: null,
    bounceAnswered: false,
    cancelAnswered: false,
    stillStopping: false,
  };
}

const num = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : null);

/** "1:05" */
export function minutesAndSeconds(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

/** The progress after one event. Pushes of another kind of bounce, and pushes that come
    after the bounce was answered or cancelled, change nothing; the bar never moves back. */
export function advance(state: BounceProgress, event: BounceEvent): BounceProgress {
  switch (event.type) {
    case "mixProgress": {
      if (state.phase !== "running" || state.kind !== "mix" || typeof event.data !== "object" || event.data === null) return state;
      const data = event.data as Record<string, unknown>;
      const current = num(data.currentSeconds);
      const total = num(data.totalSeconds);
      if (current === null || total === null || total <= 0) return state;
      const fraction = Math.max(state.fraction ?? 0, Math.min(1, Math.max(0, current / total)));
      return { ...state, fraction, valueText: `${minutesAndSeconds(fraction * total)} of ${minutesAndSeconds(total)}` };
    }
    case "stemProgress": {
      if (state.phase !== "running" || state.kind !== "stems" || typeof event.data !== "object" || event.data === null) return state;
      const data = event.data as Record<string, unknown>;
      const index = num(data.currentTrackIndex);
      const total = num(data.totalTracks);
      if (index === null || total === null || total < 1) return state;
      const name = typeof data.currentTrackName === "string" ? data.currentTrackName : "";
      const overall = num(data.overallProgress) ?? index / total;
      const label = `Stem ${index + 1} of ${total}${name ? `: ${name}` : ""}`;
      return { ...state, fraction: Math.max(state.fraction ?? 0, Math.min(1, Math.max(0, overall))), label, valueText: label };
    }
    case "cancel":
      return state.phase === "running" ? { ...state, phase: "cancelling", label: "Cancelling…", valueText: "Cancelling" } : state;
    case "cancelReply": {
      const answered = { ...state, cancelAnswered: true, stillStopping: !event.stopped };
      return state.phase === "cancelling" && state.bounceAnswered ? cancelled(answered) : state.phase === "cancelling" ? answered : state;
    }
    case "bounceReply": {
      if (state.phase !== "running" && state.phase !== "cancelling") return state;
      const answered = { ...state, bounceAnswered: true };
      if (event.error === null) return { ...answered, phase: "done", fraction: 1, label: "Bounce finished", valueText: "Finished" };
      if (event.error !== CANCELLED_TEXT) return { ...answered, phase: "failed", error: event.error, label: "Bounce failed", valueText: "Failed" };
      // Cancelled: the dialog waits for the render to stop when it asked for the cancel.
      return state.phase === "cancelling" && !state.cancelAnswered ? answered : cancelled(answered);
    }
  }
}

function cancelled(state: BounceProgress): BounceProgress {
  return {
    ...state,
    phase: "cancelled",
    label: CANCELLED_TEXT,
    valueText: "Cancelled",
    error: state.stillStopping ? "The cancelled render is still stopping; wait a moment before the next bounce." : null,
  };
}

/** True while the bounce has not reached its end. */
export function isBusy(state: BounceProgress | null): boolean {
  return state !== null && (state.phase === "running" || state.phase === "cancelling");
}
