import { describe, expect, it } from "vitest";
import type { CalibrationResult } from "../bridge/families/latency";
import { calibrationResultOf, failureSentence, latencyBar, msAndSamples } from "./latencyCalibration";

const measured: CalibrationResult = {
  calibrationRunId: "0123456789abcdef0123456789abcdef",
  calibratedAtMs: 1,
  success: true,
  measuredLatencyMs: 10.6667,
  deviceLatencyMs: 8,
  residualMs: 2.6667,
  sampleRate: 48000,
  bufferSize: 256,
  inputLatencySamples: 128,
  outputLatencySamples: 256,
  detectedOffsetSamples: 512,
  driverLatencySamples: 384,
  residualSamples: 128,
};

describe("the measured latency", () => {
  it("reads only result objects", () => {
    expect(calibrationResultOf(measured)).toBe(measured);
    expect(calibrationResultOf({ success: true })).toBeNull();
    expect(calibrationResultOf("done")).toBeNull();
  });

  it("says plainly that nothing came back, then the native advice", () => {
    expect(failureSentence({ calibrationRunId: "x", calibratedAtMs: 0, success: false, error: "Could not detect calibration signal." })).toBe(
      "No signal came back. Could not detect calibration signal.",
    );
    expect(failureSentence({ calibrationRunId: "x", calibratedAtMs: 0, success: false })).toMatch(/^No signal came back\. Connect an output/);
  });

  it("shows milliseconds with the samples", () => {
    expect(msAndSamples(10.6667, 512)).toBe("10.7 ms (512 samples)");
    expect(msAndSamples(undefined, undefined)).toBe("0.0 ms (0 samples)");
  });

  it.each([
    ["split in three", measured, [[0, 0.25], [0.25, 0.5], [0.75, 0.25]]],
    ["a driver that reports more than was measured", { ...measured, detectedOffsetSamples: 256, residualSamples: -128 }, [[0, 1 / 3], [1 / 3, 2 / 3], [1, 0]]],
    ["a driver that reports nothing", { ...measured, inputLatencySamples: 0, outputLatencySamples: 0, driverLatencySamples: 0, residualSamples: 512 }, [[0, 0], [0, 0], [0, 1]]],
  ])("draws one bar: %s", (_, result, expected) => {
    const bar = latencyBar(result);
    expect(bar.map((segment) => segment.part)).toEqual(["input", "output", "residual"]);
    bar.forEach((segment, i) => {
      expect(segment.start).toBeCloseTo(expected[i][0]);
      expect(segment.width).toBeCloseTo(expected[i][1]);
    });
  });

  it("draws nothing for an empty measurement", () => {
    expect(latencyBar({ calibrationRunId: "x", calibratedAtMs: 0, success: true, detectedOffsetSamples: 0 })).toEqual([]);
  });
});
