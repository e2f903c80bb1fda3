import { signal } from "@preact/signals";
import type { AppContext } from "../app/context";
import { isObject } from "../bridge/errors";
import { inlineTextOf } from "../notices/report";

/** A finished capture as the native side describes its file. */
export interface CaptureFile {
  filePath: string;
  fileName: string;
  durationMs: number;
  sampleRate: number;
  channelCount: number;
  sizeBytes: number;
}

/** The reply of "inputCapture.finish", or null when it is not one. */
export function captureFileOf(reply: unknown): CaptureFile | null {
  if (!isObject(reply) || typeof reply.filePath !== "string" || reply.filePath === "") return null;
  const number = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);
  return {
    filePath: reply.filePath,
    fileName: typeof reply.fileName === "string" && reply.fileName ? reply.fileName : (reply.filePath.split("/").pop() ?? ""),
    durationMs: number(reply.durationMs),
    sampleRate: number(reply.sampleRate),
    channelCount: number(reply.channelCount),
    sizeBytes: number(reply.sizeBytes),
  };
}

/** The meter's floor, dBFS. */
export const METER_FLOOR_DB = -60;

/** A linear peak as dBFS, no lower than the meter's floor. */
export function peakDb(peak: number): number {
  return peak > 0 && Number.isFinite(peak) ? Math.max(METER_FLOOR_DB, Math.min(0, 20 * Math.log10(peak))) : METER_FLOOR_DB;
}

/** "1.5 s", "2 min 05 s". */
export function formatDuration(ms: number): string {
  const seconds = Math.max(0, ms) / 1000;
  if (seconds < 60) return `${seconds.toFixed(1)} s`;
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)} min ${String(whole % 60).padStart(2, "0")} s`;
}

/** One line about a capture's file: "input-capture.wav: 1.0 s, 48 kHz, mono, 141 KB". */
export function describeCapture(file: CaptureFile): string {
  const kilohertz = `${Number((file.sampleRate / 1000).toFixed(1))} kHz`;
  const channels = file.channelCount === 1 ? "mono" : file.channelCount === 2 ? "stereo" : `${file.channelCount} channels`;
  const size = file.sizeBytes >= 1024 * 1024 ? `${(file.sizeBytes / (1024 * 1024)).toFixed(1)} MB` : `${Math.ceil(file.sizeBytes / 1024)} KB`;
  return `${file.fileName}: ${formatDuration(file.durationMs)}, ${kilohertz}, ${channels}, ${size}`;
}

/** How often the level is read while a capture runs, ms. */
export const LEVEL_INTERVAL_MS = 100;

export interface CaptureTimers {
  every: (ms: number, run: () => void) => () => void;
}

const realTimers: CaptureTimers = {
  every: (ms, run) => {
    const id = window.setInterval(run, ms);
    return () => window.clearInterval(id);
  },
};

/** The vocal tool's capture of the audio input into a WAV file, beside the timeline: start,
    the level and length while it runs, stop (the file) or cancel (nothing kept), and the
    native side's refusals in its own words. Closing the screen cancels a running capture. */
export function createInputCapture(context: Pick<AppContext, "bridge">, timers: CaptureTimers = realTimers) {
  const open = signal(false);
  const capturing = signal(false);
  const busy = signal(false);
  const peak = signal(0);
  const elapsedMs = signal(0);
  const file = signal<CaptureFile | null>(null);
  const error = signal<string | null>(null);
  let stopPolling: (() => void) | null = null;

  const endPolling = () => {
    stopPolling?.();
    stopPolling = null;
    peak.value = 0;
  };

  const readLevel = async () => {
    try {
      const level = await context.bridge.call("inputCapture.getLevel");
      if (!isObject(level) || !capturing.value) return;
      if (level.active !== true) {
        // The capture ended on the native side (the device went away, the window closed).
        capturing.value = false;
        endPolling();
        error.value = "The capture stopped: the audio input is no longer available.";
        return;
      }
      peak.value = typeof level.peak === "number" ? level.peak : 0;
      elapsedMs.value = typeof level.durationMs === "number" ? level.durationMs : elapsedMs.value;
    } catch {
      // A reading that failed is skipped; the next one follows.
    }
  };

  const run = async (action: () => Promise<void>) => {
    if (busy.value) return;
    busy.value = true;
    try {
      await action();
    } catch (problem) {
      error.value = inlineTextOf(problem);
    } finally {
      busy.value = false;
    }
  };

  const start = () =>
    run(async () => {
      error.value = null;
      await context.bridge.call("inputCapture.begin");
      file.value = null;
      elapsedMs.value = 0;
      capturing.value = true;
      stopPolling = timers.every(LEVEL_INTERVAL_MS, () => void readLevel());
    });

  const stop = () =>
    run(async () => {
      if (!capturing.value) return;
      capturing.value = false;
      endPolling();
      const finished = captureFileOf(await context.bridge.call("inputCapture.finish"));
      file.value = finished;
      if (finished) elapsedMs.value = finished.durationMs;
    });

  const cancel = () =>
    run(async () => {
      if (!capturing.value) return;
      capturing.value = false;
      endPolling();
      await context.bridge.call("inputCapture.cancel");
      elapsedMs.value = 0;
    });

  return {
    open,
    capturing,
    busy,
    peak,
    elapsedMs,
    file,
    error,
    start,
    stop,
    cancel,
    show: () => (open.value = true),
    close: () => {
      open.value = false;
      void cancel();
    },
  };
}

export type InputCapture = ReturnType<typeof createInputCapture>;
