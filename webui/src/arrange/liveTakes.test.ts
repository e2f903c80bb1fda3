import { describe, expect, it } from "vitest";
import { LiveTakes } from "./liveTakes";

const delta = (offset: number, mins: number[], extra: Record<string, unknown> = {}) => ({
  id: "rec_5",
  trackId: 5,
  isRecording: true,
  peaksDelta: true,
  peaksDeltaOffset: offset,
  waveformPeakMins: mins,
  waveformPeakMaxes: mins.map((m) => -m),
  waveformPeakIntervalMs: 20,
  totalPeakCount: offset + mins.length,
  ...extra,
});

describe("live takes", () => {
  it("joins each push's buckets at their offset", () => {
    const takes = new LiveTakes();
    takes.accept([{ id: "r1" }, delta(0, [-0.1, -0.2])]);
    takes.accept([delta(2, [-0.3])]);
    takes.accept([{ id: "rec_5", isRecording: true }]); // a push without new buckets
    expect(takes.peaksOf("rec_5")).toMatchObject({ mins: [-0.1, -0.2, -0.3], maxes: [0.1, 0.2, 0.3], minsRight: null, intervalMs: 20, durationMs: 60 });
  });

  it("leaves a gap empty, keeps the right channel and restarts a new take", () => {
    const takes = new LiveTakes();
    takes.accept([delta(0, [-0.5], { waveformPeakMinsRight: [-0.4], waveformPeakMaxesRight: [0.4] })]);
    takes.accept([delta(3, [-0.6], { waveformPeakMinsRight: [-0.7], waveformPeakMaxesRight: [0.7] })]);
    expect(takes.peaksOf("rec_5")?.mins).toEqual([-0.5, 0, 0, -0.6]);
    expect(takes.peaksOf("rec_5")?.minsRight).toEqual([-0.4, 0, 0, -0.7]);

    takes.accept([delta(0, [-0.9])]);
    expect(takes.peaksOf("rec_5")?.mins).toEqual([-0.9]);
  });

  it("forgets a take once the list no longer has it", () => {
    const takes = new LiveTakes();
    takes.accept([delta(0, [-0.5])]);
    const before = takes.revision;
    takes.accept([{ id: "r1" }]);
    expect(takes.peaksOf("rec_5")).toBeNull();
    expect(takes.revision).toBeGreaterThan(before);
  });
});
