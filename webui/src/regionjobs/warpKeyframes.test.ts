import { describe, expect, it } from "vitest";
import { mapTime, planWarp } from "./warpKeyframes";

describe("warp keyframes", () => {
  it("puts every beat on the target grid after the first", () => {
    // 100 bpm beats from 0.2 s, warped to 120 bpm.
    const beats = Array.from({ length: 8 }, (_, k) => 0.2 + k * 0.6);
    const plan = planWarp(beats, 5.0, 120)!;
    expect(plan.keyframes[0]).toEqual({ sourceSec: 0, targetSec: 0 });
    expect(plan.keyframes[1]).toEqual({ sourceSec: 0.2, targetSec: 0.2 });
    expect(plan.keyframes[3].targetSec).toBeCloseTo(1.2, 9);
    // The end follows the last beat at the overall ratio 0.5 / 0.6.
    const lastBeat = plan.keyframes[plan.keyframes.length - 2];
    expect(plan.outputDurationSec).toBeCloseTo(lastBeat.targetSec + (5.0 - lastBeat.sourceSec) * (0.5 / 0.6), 9);
    expect(plan.keyframes[plan.keyframes.length - 1].sourceSec).toBe(5.0);
  });

  it("needs two beats inside the file", () => {
    expect(planWarp([], 4, 120)).toBeNull();
    expect(planWarp([1.0], 4, 120)).toBeNull();
    expect(planWarp([1.0, 5.0], 4, 120)).toBeNull();
    expect(planWarp([1, 2], 4, 0)).toBeNull();
  });

  it("drops beats that would run backwards or stretch a segment past 4x", () => {
    // A stray beat just after the second would squeeze its segment below a quarter.
    const plan = planWarp([0.5, 1.0, 1.02, 1.5, 2.0], 3.0, 120)!;
    expect(plan.usedBeats).toEqual([0.5, 1.0, 1.5, 2.0]);
    expect(plan.keyframes.map((k) => k.targetSec).slice(1, 5)).toEqual([0.5, 1.0, 1.5, 2.0]);
    for (let i = 1; i < plan.keyframes.length; i++) {
      const a = plan.keyframes[i - 1], b = plan.keyframes[i];
      const ratio = (b.targetSec - a.targetSec) / (b.sourceSec - a.sourceSec);
      expect(ratio).toBeGreaterThanOrEqual(0.25);
      expect(ratio).toBeLessThanOrEqual(4);
    }
  });

  it("maps times between keyframes linearly", () => {
    const keyframes = [{ sourceSec: 0, targetSec: 0 }, { sourceSec: 2, targetSec: 1 }, { sourceSec: 4, targetSec: 3 }];
    expect(mapTime(keyframes, 1)).toBe(0.5);
    expect(mapTime(keyframes, 3)).toBe(2);
  });
});
