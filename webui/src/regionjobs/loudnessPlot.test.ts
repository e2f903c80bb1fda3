import { describe, expect, it } from "vitest";
import { clampDb, dbRange, dbText, xOfBin, yOfDb } from "./loudnessPlot";

describe("the loudness plot", () => {
  it("puts levels on a dB scale with a floor at −100", () => {
    expect(yOfDb(0, 200)).toBe(0);
    expect(yOfDb(-100, 200)).toBe(200);
    expect(yOfDb(-50, 200)).toBe(100);
    expect(yOfDb(-140, 200)).toBe(200);
    expect(yOfDb(6, 200)).toBe(0);
    expect(clampDb(Number.NaN)).toBe(-100);
    expect(yOfDb(-30, 100, 0, -60)).toBe(50);
  });

  it("spreads bins across the width", () => {
    expect(xOfBin(0, 120, 600)).toBe(0);
    expect(xOfBin(60, 120, 600)).toBe(300);
    expect(xOfBin(3, 0, 600)).toBe(0);
  });

  it("fits its range to the quietest level and reads silence as −∞", () => {
    expect(dbRange([-100, -100])).toEqual({ bottom: -100, top: 0 });
    expect(dbRange([-12.3, -41, -100])).toEqual({ bottom: -60, top: 0 });
    expect(dbText(-100)).toBe("−∞ dBFS");
    expect(dbText(-6.02)).toBe("−6.0 dBFS");
  });
});
