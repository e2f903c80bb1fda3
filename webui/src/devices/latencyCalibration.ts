import { signal } from "@preact/signals";
import { isObject } from "../bridge/errors";
import type { AppContext } from "../app/context";
import type { CalibrationResult, LatencyInfo } from "../bridge/families/latency";

/** What the page says before a measurement plays its probe. */
export const MEASURE_WARNING = "This plays loud clicks through every output. Turn your monitors down and connect an output to an input with a cable.";

/** The lead of a failed measurement, in plain words. */
export const NO_SIGNAL = "No signal came back.";

/** A pushed "latencyCalibrationResult" read as the page uses it; null for anything else. */
export function calibrationResultOf(data: unknown): CalibrationResult | null {
  if (!isObject(data) || typeof data.success !== "boolean" || typeof data.calibrationRunId !== "string") return null;
  return data as unknown as CalibrationResult;
}

/** The sentence of a failed measurement: what happened, then what the native side advises. */
export function failureSentence(result: CalibrationResult): string {
  const advice = typeof result.error === "string" && result.error ? result.error : "Connect an output to an input with a cable and try again.";
  return `${NO_SIGNAL} ${advice}`;
}

/** Milliseconds with one decimal and the samples beside them ("10.7 ms (512 samples)"). */
export function msAndSamples(ms: number | undefined, samples: number | undefined): string {
  return `${(ms ?? 0).toFixed(1)} ms (${samples ?? 0} samples)`;
}

/** One part of the stacked bar: where it starts and how wide it is, as fractions of the bar. */
export interface BarSegment {
  part: "input" | "output" | "residual";
  samples: number;
  start: number;
  width: number;
}

/** The measured round trip as one bar split into the input and output latency the driver
    reports and the residual it does not. A residual below zero (the driver reports more
    than was measured) shows as no segment; the bar then spans the driver's figure. */
export function latencyBar(result: CalibrationResult): BarSegment[] {
  const input = Math.max(0, result.inputLatencySamples ?? 0);
  const output = Math.max(0, result.outputLatencySamples ?? 0);
  const residual = Math.max(0, result.residualSamples ?? 0);
  const total = Math.max(result.detectedOffsetSamples ?? 0, input + output + residual);
  if (total <= 0) return [];
  const parts: Array<[BarSegment["part"], number]> = [
    ["input", input],
    ["output", output],
    ["residual", residual],
  ];
  let start = 0;
  return parts.map(([part, samples]) => {
    const segment = { part, samples, start: start / total, width: samples / total };
    start += samples;
    return segment;
  });
}

/** The Latency section of Session Settings: the round-trip measurement (a warning first, a
    progress bar until its pushed result, cancel) and the compensation values recording uses. */
export function createLatencyCalibration(context: AppContext) {
  const { api } = context;
  const info = signal<LatencyInfo | null>(null);
  /** "confirming": the warning is shown; "measuring": the probe plays. */
  const phase = signal<"idle" | "confirming" | "measuring">("idle");
  const result = signal<CalibrationResult | null>(null);
  const failure = signal<string | null>(null);
  /** The refusal of the last change of a compensation value. */
  const problem = signal<string | null>(null);

  const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

  const refresh = async () => {
    info.value = await api.latency.getInfo();
  };

  const change = async (action: () => Promise<LatencyInfo>) => {
    problem.value = null;
    try {
      info.value = await action();
    } catch (error) {
      problem.value = messageOf(error);
    }
  };

  const measure = async (inputDeviceId = "", outputDeviceId = "") => {
    phase.value = "measuring";
    result.value = null;
    failure.value = null;
    try {
      const start = await api.latency.calibrate(inputDeviceId, outputDeviceId);
      if (start.error) {
        failure.value = start.error;
        phase.value = "idle";
      }
    } catch (error) {
      failure.value = messageOf(error);
      phase.value = "idle";
    }
  };

  const finished = (data: unknown) => {
    const finishedRun = calibrationResultOf(data);
    if (!finishedRun) return;
    phase.value = "idle";
    if (finishedRun.success) result.value = finishedRun;
    else failure.value = failureSentence(finishedRun);
    void refresh().catch(() => {});
  };

  const install = () => context.pushes.on("latencyCalibrationResult", finished);

  return {
    info,
    phase,
    result,
    failure,
    problem,
    refresh,
    install,
    askToMeasure: () => {
      failure.value = null;
      phase.value = "confirming";
    },
    notNow: () => (phase.value = "idle"),
    measure,
    cancel: async () => {
      await api.latency.cancel();
      phase.value = "idle";
    },
    /** Keeps the residual of the last measurement as the recording offset and shifts takes by it. */
    useAsRecordingOffset: () =>
      change(async () => {
        await api.latency.setManualAdjust(result.value?.residualMs ?? 0);
        return api.latency.setManualRegionShiftEnabled(true);
      }),
    setManualAdjust: (ms: number) => change(() => api.latency.setManualAdjust(Number.isFinite(ms) ? ms : 0)),
    setShift: (enabled: boolean) => change(() => api.latency.setManualRegionShiftEnabled(enabled)),
    /** An empty field clears the override. */
    setOverride: (text: string) => {
      const ms = Number(text);
      return change(() => (text.trim() === "" || !Number.isFinite(ms) ? api.latency.setLegacyCompensation(false) : api.latency.setLegacyCompensation(true, ms)));
    },
  };
}

export type LatencyCalibration = ReturnType<typeof createLatencyCalibration>;
