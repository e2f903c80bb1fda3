import { describe, expect, it } from "vitest";
import type { LoudnessMeasurement, TrackLevels } from "../bridge/measurementApi";
import { clippedPoints, energyAverage, levelCoordinates, levelRows, plotCeilingDb, pointTimes } from "./loudnessSeries";

const track = (trackId: string, rmsDb: number[], peakDb: number[], maxPeakDb = Math.max(...peakDb)): TrackLevels => ({
  trackId,
  intervalMs: 100,
  rmsDb,
  peakDb,
  integratedRmsDb: -20,
  maxPeakDb,
  clippedSampleCount: 0,
  mastering: null,
});

describe("level curves", () => {
  // Expected values: numpy, 10 log10 of the mean of 10^(dB / 10) over the window ending at each point.
  it("averages 400 ms of energy at 100 ms points", () => {
    const rms = [-20, -10, -100, -6, -30, -12, -3, -100, -40, -18];
    const expected = [-10.443259049, -10.552846438, -11.033575393, -6.901189024, -8.497940908, -8.504860921, -8.884550803];
    const got = energyAverage(rms, 100, 400)!;
    expect(got.slice(0, 3)).toEqual([null, null, null]);
    got.slice(3).forEach((db, i) => expect(db).toBeCloseTo(expected[i], 8));
  });

  it("averages 3 s of energy, silent points counting as -100 dB", () => {
    const rms = Array.from({ length: 32 }, (_, i) => (i % 7 ? -30 + 20 * Math.sin(i / 3) : -100));
    const got = energyAverage(rms, 100, 3000)!;
    expect(got.filter((v) => v === null)).toHaveLength(29);
    [-16.500393393, -16.499865394, -16.528968413].forEach((db, i) => expect(got[29 + i]).toBeCloseTo(db, 8));
    // Nothing below the floor, even for a level the native side would never send.
    expect(energyAverage([-300, -300], 100, 100)).toEqual([-100, -100]);
  });

  it.each([
    [100, 250],
    [300, 400],
    [500, 400],
  ])("has no average when %i ms points do not make up %i ms", (interval, window) => expect(energyAverage([-10, -10, -10], interval, window)).toBeNull());

  it("places points on the time and level axes, the floor and silence on the bottom line", () => {
    const geometry = { width: 400, height: 120, startSeconds: 1, endSeconds: 3, maxDb: 0 };
    const times = pointTimes(1, 500, 4);
    expect(times).toEqual([1, 1.5, 2, 2.5]);
    expect(levelCoordinates([0, -30, -100, null], times, geometry)).toEqual([
      { x: 0, y: 0 },
      { x: 100, y: 60 },
      { x: 200, y: 120 },
    ]);
  });

  it("raises the top line above a peak over full scale and marks clipped points", () => {
    expect(plotCeilingDb([track("1", [-10], [-1])])).toBe(0);
    expect(plotCeilingDb([track("1", [-10], [-1]), track("2", [-3], [4.2])])).toBe(6);
    expect(clippedPoints([-1, 0, 0.5, -0.01])).toEqual([1, 2]);
  });

  it("tables the reply: a time column and each track's RMS and peak, -∞ for silence", () => {
    const measurement: LoudnessMeasurement = {
      intervalMs: 100,
      startSeconds: 2,
      endSeconds: 2.2,
      tracks: [track("101", [-6.02, -100], [-3, -100]), { trackId: "nope", error: "Track nope does not exist" }, track("999", [-9.5, -12.25], [-4, -5])],
    };
    expect(levelRows(measurement, (id) => (id === "999" ? "Master" : `T${id}`))).toEqual({
      headers: ["Time (s)", "T101 RMS (dBFS)", "T101 peak (dBFS)", "Master RMS (dBFS)", "Master peak (dBFS)"],
      rows: [
        ["2.00", "-6.02", "-3.00", "-9.50", "-4.00"],
        ["2.10", "-∞", "-∞", "-12.25", "-5.00"],
      ],
    });
  });
});
