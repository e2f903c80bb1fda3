import { describe, expect, it } from "vitest";
import { DRUM_MACHINE_PADS, DRUM_SAMPLER_PADS, PAD_KEYS, padVelocity, padsOf } from "./drumPads";

describe("drum pads", () => {
  it("take the velocity from the height of the click", () => {
    const cases: [number, number, number][] = [
      [0, 100, 127],
      [100, 100, 40],
      [50, 100, 84],
      [-5, 100, 127],
      [120, 100, 40],
      [10, 0, 100],
    ];
    for (const [y, height, velocity] of cases) expect(padVelocity(y, height), `${y} of ${height}`).toBe(velocity);
  });

  it("play every piece of the drum machine once, each with a key", () => {
    const notes = DRUM_MACHINE_PADS.map((p) => p.note);
    expect(new Set(notes).size).toBe(notes.length);
    expect(notes.sort((a, b) => a - b)).toEqual([36, 38, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 55, 57, 59]);
    expect(PAD_KEYS.length).toBeGreaterThanOrEqual(DRUM_MACHINE_PADS.length);
  });

  it("give the drum sampler one pad per recorded piece and melodic instruments none", () => {
    expect(DRUM_SAMPLER_PADS.map((p) => p.note)).toEqual([36, 38, 42, 46, 41, 45, 48, 49, 51]);
    expect(padsOf("DRUM_SAMPLER")).toBe(DRUM_SAMPLER_PADS);
    expect(padsOf("DRUM_MACHINE")).toBe(DRUM_MACHINE_PADS);
    expect(padsOf("INSTRUMENT_SAMPLER")).toBeUndefined();
  });
});
