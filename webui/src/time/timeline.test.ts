import { describe, expect, it } from "vitest";
import { formatBarsBeats, formatMinutesSeconds, parsePosition, TempoMap } from "./timeline";

describe("TempoMap", () => {
  // 120 bpm for two bars, then 60 bpm.
  const changing = new TempoMap([{ startTicks: 0, bpm: 120 }, { startTicks: 7680, bpm: 60 }]);

  it.each([
    [TempoMap.constant(120), 0, 0],
    [TempoMap.constant(120), 960, 500],
    [TempoMap.constant(120), 7680, 4000],
    [changing, 7680, 4000],
    [changing, 7680 + 960, 5000],
    [changing, 7680 + 480, 4500],
    [new TempoMap([{ startTicks: 960, bpm: 60 }]), 1920, 2000],
  ])("ticks and milliseconds agree both ways (%#)", (map, ticks, millis) => {
    expect(map.ticksToMillis(ticks)).toBeCloseTo(millis, 9);
    expect(map.millisToTicks(millis)).toBeCloseTo(ticks, 9);
  });

  it.each([
    [{ numerator: 4, denominator: 4 }, 0, "1:1:000"],
    [{ numerator: 4, denominator: 4 }, 960 * 4 * 2 + 960 + 120, "3:2:120"],
    [{ numerator: 3, denominator: 4 }, 960 * 3, "2:1:000"],
    [{ numerator: 6, denominator: 8 }, 480 * 7, "2:2:000"],
    [{ numerator: 4, denominator: 4 }, 959.9999999, "1:2:000"],
  ])("%o: %d ticks read %s", (sig, ticks, text) => {
    const map = TempoMap.constant(100, sig);
    expect(formatBarsBeats(map, ticks)).toBe(text);
    const [bar, beat, tick] = text.split(":").map(Number);
    expect(map.barsBeatsToTicks(bar, beat, tick)).toBe(Math.floor(ticks + 1e-6));
  });

  it("formats minutes and seconds", () => {
    expect(formatMinutesSeconds(0)).toBe("0:00.000");
    expect(formatMinutesSeconds(65432.9)).toBe("1:05.432");
  });
});

describe("parsePosition", () => {
  const map = new TempoMap([{ startTicks: 0, bpm: 120 }, { startTicks: 7680, bpm: 60 }]);

  it.each([
    ["3", false, 7680, 4000],
    ["3:2", false, 8640, 5000],
    ["1:1:480", false, 480, 250],
    ["0:05", true, 8640, 5000],
    ["0:04.5", true, 8160, 4500],
  ])("%s", (text, asTime, ticks, millis) => {
    const at = parsePosition(map, text, asTime)!;
    expect(at.ticks).toBeCloseTo(ticks, 6);
    expect(at.millis).toBeCloseTo(millis, 6);
  });

  it.each([["0", false], ["1:5", false], ["1:1:960", false], ["abc", false], ["1:75", true], ["", true]])("refuses %s", (text, asTime) => {
    expect(parsePosition(map, text, asTime)).toBeNull();
  });
});
