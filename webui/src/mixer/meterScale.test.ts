import { describe, expect, it } from "vitest";
import { advanceHold, dbOfLevel, EMPTY_HOLD, formatPeak, levelsByTrack, meterFraction, PEAK_FALL_DB_PER_SECOND, PEAK_HOLD_MS } from "./meterScale";

describe("meter scale", () => {
  it.each([
    [1, 0, 1],
    [0.5, -6.0206, 0.89966],
    [0.001, -60, 0],
    [0, -Infinity, 0],
    [-0.1, -Infinity, 0],
  ])("level %s is %s dBFS, drawn at %s of the height", (level, db, fraction) => {
    expect(dbOfLevel(level)).toBeCloseTo(db, 3);
    expect(meterFraction(dbOfLevel(level))).toBeCloseTo(fraction, 4);
  });

  it.each([
    [dbOfLevel(0.5), "-6.0"],
    [0, "0.0"],
    [-59.99, "-60.0"],
    [-60, "-∞"],
    [-Infinity, "-∞"],
  ])("prints a held peak of %s dB as %s", (db, text) => {
    expect(formatPeak(db)).toBe(text);
  });

  it("reads each track's levels by id and skips what it cannot read", () => {
    const levels = levelsByTrack({
      tracks: [
        { trackId: 7, peakL: 0.5, peakR: 0.25, rmsL: 0.1, rmsR: "x", audible: true },
        { trackId: 999, peakL: 1, peakR: 1, rmsL: -1, rmsR: 0.7 },
        { peakL: 1 },
        "row",
      ],
      preFader: false,
      seq: 12,
    });
    expect([...levels.keys()]).toEqual(["7", "999"]);
    expect(levels.get("7")).toEqual({ peakL: 0.5, peakR: 0.25, rmsL: 0.1, rmsR: 0 });
    expect(levels.get("999")?.rmsL).toBe(0);
    expect(levelsByTrack(null).size).toBe(0);
    expect(levelsByTrack({ tracks: "none" }).size).toBe(0);
  });

  it("holds a peak, then lets it fall towards the signal", () => {
    let hold = advanceHold(EMPTY_HOLD, 0.5, 0);
    const peakDb = dbOfLevel(0.5);
    hold = advanceHold(hold, 0.1, PEAK_HOLD_MS - 1);
    expect(hold.heldDb).toBeCloseTo(peakDb, 9);
    hold = advanceHold(hold, 0.1, PEAK_HOLD_MS + 100);
    expect(hold.heldDb).toBeCloseTo(peakDb - 0.1 * PEAK_FALL_DB_PER_SECOND, 9);
    hold = advanceHold(hold, 0.1, PEAK_HOLD_MS + 60_000);
    expect(hold.heldDb).toBeCloseTo(dbOfLevel(0.1), 9);
    expect(advanceHold(hold, 0.8, PEAK_HOLD_MS + 60_001).heldDb).toBeCloseTo(dbOfLevel(0.8), 9);
  });

  it("keeps the clip light lit after a full-scale peak until it is cleared", () => {
    let hold = advanceHold(EMPTY_HOLD, 0.9999, 0);
    expect(hold.clipped).toBe(false);
    hold = advanceHold(hold, 1, 10);
    for (const now of [20, 5000, 60_000]) hold = advanceHold(hold, 0, now);
    expect(hold.clipped).toBe(true);
    expect(advanceHold({ ...hold, clipped: false }, 0.2, 70_000).clipped).toBe(false);
  });
});
