import { describe, expect, it } from "vitest";
import { parsePeaks, peakColumns } from "./peaks";

describe("reading a peaks file", () => {
  it.each([
    { name: "mono", value: { waveformPeakMins: [-1], waveformPeakMaxes: [1], waveformPeakIntervalMs: 20 }, ok: true, right: false },
    {
      name: "stereo",
      value: { waveformPeakMins: [0], waveformPeakMaxes: [0], waveformPeakMinsRight: [0], waveformPeakMaxesRight: [0], waveformPeakIntervalMs: 20 },
      ok: true,
      right: true,
    },
    { name: "a right channel of another length is left out", value: { waveformPeakMins: [0], waveformPeakMaxes: [0], waveformPeakMinsRight: [], waveformPeakMaxesRight: [], waveformPeakIntervalMs: 20 }, ok: true, right: false },
    { name: "mismatched lengths", value: { waveformPeakMins: [0, 1], waveformPeakMaxes: [0], waveformPeakIntervalMs: 20 }, ok: false },
    { name: "no interval", value: { waveformPeakMins: [0], waveformPeakMaxes: [0], waveformPeakIntervalMs: 0 }, ok: false },
    { name: "text values", value: { waveformPeakMins: ["0"], waveformPeakMaxes: [0], waveformPeakIntervalMs: 20 }, ok: false },
    { name: "not an object", value: [], ok: false },
  ])("$name", ({ value, ok, right }) => {
    const peaks = parsePeaks(value);
    expect(peaks !== null).toBe(ok);
    if (peaks) expect(peaks.minsRight !== null).toBe(right);
  });
});

describe("pixel columns", () => {
  // Ten 10 ms intervals, each with its index as peak.
  const maxes = Array.from({ length: 10 }, (_, i) => i / 10);
  const mins = maxes.map((m) => -m);
  const span = { sourceStartMs: 0, msPerColumn: 20, columns: 5, loopMs: null, loopStartMs: 0, gain: 1 };
  const highs = (out: Float32Array) => Array.from(out.filter((_, i) => i % 2 === 1), (v) => Math.round(v * 10) / 10);

  it.each([
    { name: "two intervals per column take the larger", span, highs: [0.1, 0.3, 0.5, 0.7, 0.9] },
    { name: "from an offset into the source", span: { ...span, sourceStartMs: 40, columns: 2 }, highs: [0.5, 0.7] },
    { name: "past the source's end stays empty", span: { ...span, sourceStartMs: 80 }, highs: [0.9, 0, 0, 0, 0] },
    { name: "a looping region repeats from its offset", span: { ...span, sourceStartMs: 20, loopMs: 40, loopStartMs: 20 }, highs: [0.3, 0.5, 0.3, 0.5, 0.3] },
    { name: "gain scales and clips at full scale", span: { ...span, columns: 2, gain: 4 }, highs: [0.4, 1] },
    { name: "zoomed in, columns share an interval", span: { ...span, msPerColumn: 5, columns: 4 }, highs: [0, 0, 0.1, 0.1] },
  ])("$name", ({ span: s, highs: expected }) => {
    expect(highs(peakColumns(mins, maxes, 10, s))).toEqual(expected);
  });
});
