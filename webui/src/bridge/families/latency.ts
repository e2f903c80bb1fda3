import type { Call, NoParams } from "../methods";

/** The latency compensation values; the device figures only while a device is open. */
export interface LatencyInfo {
  autoCompensationMs: number;
  manualAdjustMs: number;
  totalCompensationMs: number;
  manualRegionShiftEnabled: boolean;
  sampleRate?: number;
  bufferSize?: number;
  inputLatencySamples?: number;
  outputLatencySamples?: number;
}

/** The answer of "latency.calibrate": the measurement started, or one already runs. */
export interface CalibrationStart {
  started?: boolean;
  error?: string;
}

/** The pushed "latencyCalibrationResult": the figures on success, the sentence otherwise. */
export interface CalibrationResult {
  calibrationRunId: string;
  calibratedAtMs: number;
  success: boolean;
  error?: string;
  measuredLatencyMs?: number;
  deviceLatencyMs?: number;
  residualMs?: number;
  sampleRate?: number;
  bufferSize?: number;
  inputLatencySamples?: number;
  outputLatencySamples?: number;
  detectedOffsetSamples?: number;
  driverLatencySamples?: number;
  residualSamples?: number;
}

export interface LatencyMethods {
  "latency.getInfo": { params: NoParams; result: LatencyInfo };
  "latency.calibrate": { params: { inputDeviceId?: string; outputDeviceId?: string }; result: CalibrationStart };
  "latency.cancel": { params: NoParams; result: { cancelled: boolean } };
  "latency.setManualAdjust": { params: { ms: number }; result: LatencyInfo };
  "latency.setManualRegionShiftEnabled": { params: { enabled: boolean }; result: LatencyInfo };
  "latency.setLegacyCompensation": { params: { hasOverride: boolean; ms?: number }; result: LatencyInfo };
}

/** The round-trip latency measurement and the recording offset it keeps. */
export function latencyFamily(call: Call) {
  return {
    getInfo: () => call("latency.getInfo", {}),
    /** Starts a measurement through the named devices (empty: the ones in use); its result is
        pushed as "latencyCalibrationResult". */
    calibrate: (inputDeviceId = "", outputDeviceId = "") => call("latency.calibrate", { inputDeviceId, outputDeviceId }),
    cancel: () => call("latency.cancel", {}),
    setManualAdjust: (ms: number) => call("latency.setManualAdjust", { ms }),
    setManualRegionShiftEnabled: (enabled: boolean) => call("latency.setManualRegionShiftEnabled", { enabled }),
    setLegacyCompensation: (hasOverride: boolean, ms = 0) => call("latency.setLegacyCompensation", { hasOverride, ms }),
  };
}
