import { describe, expect, it } from "vitest";
import fixture from "./fixtures/filterResponse.json";
import { filterResponseDb, slopeStages, synthFilterResponseDb } from "./filterResponse";
import { allInstrumentDescriptors, instrumentDescriptor, parametersOfGroup } from "./instrumentDescriptors";
import { envelopePoints } from "./envelopeShape";
import { formatValue, parseValue, snapToStep, steppedValue } from "../plugins/controls/parameterValues";

const synth = instrumentDescriptor("SYNTH")!;
const param = (id: string) => synth.parameters.find((p) => p.id === id)!;

describe("synth filter response", () => {
  it("matches scipy's bilinear designs of both chains within 0.01 dB", () => {
    for (const c of fixture) {
      const v = c.values;
      c.hz.forEach((hz, i) => {
        const db = synthFilterResponseDb({ slope: v.hpfSlope, cutoffHz: v.hpfCutoff, resonance: v.hpfResonance }, { slope: v.lpfSlope, cutoffHz: v.lpfCutoff, resonance: v.lpfResonance }, hz);
        expect(Math.abs(db - c.db[i]), `${JSON.stringify(v)} at ${hz} Hz`).toBeLessThan(0.01);
      });
    }
  });

  it("takes slopes to the nearest 6 dB and bypasses at 0", () => {
    expect(slopeStages(8)).toEqual({ resonant: false, extra: "onePole" });
    expect(slopeStages(9)).toEqual({ resonant: true, extra: "none" });
    expect(slopeStages(21)).toEqual({ resonant: true, extra: "twoPole" });
    expect(filterResponseDb({ slope: 0, cutoffHz: 5000, resonance: 100 }, false, 15000)).toBe(0);
    // Two Q 0.5 stages an octave above a low cutoff: |H|² = 1/25 each, -28 dB in all.
    expect(filterResponseDb({ slope: 24, cutoffHz: 500, resonance: 0 }, false, 1000)).toBeCloseTo(-28, 0);
  });
});

describe("instrument parameters", () => {
  it("put every parameter in exactly one of the instrument's sections", () => {
    for (const d of allInstrumentDescriptors()) {
      const grouped = d.groups.flatMap((g) => parametersOfGroup(d, g).map((p) => p.id));
      expect(grouped.sort()).toEqual(d.parameters.map((p) => p.id).sort());
    }
  });

  it("show and take values with their units and steps", () => {
    const cases: [string, number, string][] = [
      ["lpfCutoff", 1000, "1 kHz"],
      ["lpfCutoff", 20000, "20 kHz"],
      ["hpfCutoff", 250, "250 Hz"],
      ["env2Release", 50, "50 ms"],
      ["env2Release", 5000, "5.00 s"],
      ["osc1Range", -1, "-1 oct"],
      ["osc2Fine", -7, "-7 ct"],
      ["lpfSlope", 24, "24 dB/oct"],
      ["lfoRate", 5, "5.0 Hz"],
      ["volume", 80, "80%"],
      ["arpMode", 2, "Up-down"],
      ["modDestVca", 1, "On"],
    ];
    for (const [id, value, text] of cases) {
      expect(formatValue(param(id), value), id).toBe(text);
      expect(parseValue(param(id), text), text).toBe(value);
    }
    expect(parseValue(param("lpfCutoff"), "2.5k")).toBe(2500);
    expect(parseValue(param("env2Release"), "1.5 s")).toBe(1500);
    expect(parseValue(param("osc2Fine"), "12")).toBe(12);
    expect(parseValue(param("osc2Fine"), "12 Hz")).toBeNull();
    expect(snapToStep(param("lfoRate"), 5.04)).toBe(5);
    expect(steppedValue(param("lfoRate"), 5, "ArrowUp")).toBe(5.1);
    expect(steppedValue(param("env1Attack"), 1, "Home")).toBe(1);
  });
});

describe("envelope plot", () => {
  it("runs attack, decay, hold and release to silence", () => {
    const points = envelopePoints(5, 100, 70, 200, 1, 0.25);
    expect(points[0]).toEqual([0, 0]);
    expect(points[16]).toEqual([0.005, 1]);
    expect(points[32][1]).toBeCloseTo(0.7, 9);
    expect(points[points.length - 1][0]).toBeCloseTo(0.005 + 0.1 + 0.25 + 0.2, 9);
    expect(points[points.length - 1][1]).toBe(0);
    // Through the amp curve the sustain reads 0.7^1.1.
    expect(envelopePoints(5, 100, 70, 200, 1.1)[32][1]).toBeCloseTo(0.7 ** 1.1, 9);
  });
});
