import { describe, expect, it } from "vitest";
import eqFixture from "./fixtures/eqCurve.json";
import fixture from "./fixtures/transferCurves.json";
import { eqResponseDb, handleKeyEdit, hzOfX, xOfHz } from "./eqCurve";
import { allEffectDescriptors, effectDescriptor, numericValue } from "./descriptors";
import { lfoRateHz } from "./lfoShapes";
import { delayTaps, delayTimesMs, reverbEnvelopeDb } from "./timeDisplays";
import { compressorLaw, deEsserCurve, TRANSFER_CURVES } from "./transferCurves";

describe("transfer curves", () => {
  it("match the steady levels of the numpy models within 0.01 dB", () => {
    for (const c of fixture) {
      const curve = TRANSFER_CURVES[c.type];
      const values: Record<string, number> = { ...defaults(c.type), ...(c.values as unknown as Record<string, number>) };
      c.inputDb.forEach((input, i) => expect(Math.abs(curve(values, input) - c.outputDb[i]), `${c.type} ${JSON.stringify(c.values)} at ${input} dB`).toBeLessThan(0.01));
    }
  });

  it("emulate the compressor's knee and keep the de-esser within its range", () => {
    const law = compressorLaw(-24, 4, 6);
    expect(law.threshold).toBeCloseTo(-23.7, 9);
    expect(law.ratio).toBeCloseTo(3.8425, 9);
    expect(compressorLaw(-20, 20, 40).ratio).toBeCloseTo(13.35, 9);
    expect(deEsserCurve({ threshold: -20, reduction: 6 }, -10)).toBe(-16);
    expect(deEsserCurve({ threshold: -20, reduction: 6 }, -17)).toBe(-20);
    expect(deEsserCurve({ threshold: -20, reduction: 6 }, -30)).toBe(-30);
  });
});

describe("EQ curve", () => {
  it("matches scipy's designs of the bands, summed, within 0.01 dB", () => {
    for (const c of eqFixture) {
      const values: Record<string, number> = { ...defaults("EQ"), ...(c.values as unknown as Record<string, number>) };
      c.hz.forEach((hz, i) => expect(Math.abs(eqResponseDb(values, hz) - c.db[i]), `${JSON.stringify(c.values)} at ${hz} Hz`).toBeLessThan(0.01));
    }
  });

  it("is flat for a fresh EQ and keeps cutoffs below the Nyquist frequency", () => {
    for (const hz of [20, 1000, 20000]) expect(Math.abs(eqResponseDb(defaults("EQ"), hz))).toBeLessThan(1e-9);
    const pastNyquist = { ...defaults("EQ"), band6Enabled: 1, band6Freq: 20000, band6Slope: 3 };
    expect(Number.isFinite(eqResponseDb(pastNyquist, 5000, 22050))).toBe(true);
    expect(eqResponseDb(pastNyquist, 5000, 22050)).toBeCloseTo(0, 1);
  });
});

describe("EQ band handles", () => {
  it("move the gain by 1 dB, 0.1 with Shift, and the frequency by a twelfth of an octave", () => {
    const values = { ...defaults("EQ"), band3Gain: 2 };
    expect(handleKeyEdit(values, 3, "ArrowUp", false)).toEqual({ band3Gain: 3 });
    expect(handleKeyEdit(values, 3, "ArrowDown", true)?.band3Gain).toBeCloseTo(1.9, 12);
    expect(handleKeyEdit(values, 3, "ArrowRight", false)?.band3Freq).toBeCloseTo(1000 * Math.pow(2, 1 / 12), 9);
    expect(handleKeyEdit(values, 0, "ArrowUp", false)).toBeNull();
    expect(handleKeyEdit(values, 3, "Enter", false)).toBeNull();
    expect(hzOfX(xOfHz(1234))).toBeCloseTo(1234, 9);
  });
});

describe("the descriptor table", () => {
  it("describes every parameter completely and in range", () => {
    const kinds = ["continuous", "switch", "choice", "noteValue"];
    for (const d of allEffectDescriptors()) {
      expect(d.name).not.toBe("");
      expect(new Set(d.parameters.map((p) => p.id)).size).toBe(d.parameters.length);
      for (const p of d.parameters) {
        const where = `${d.type}.${p.id}`;
        expect(kinds, where).toContain(p.kind);
        expect(p.min, where).toBeLessThan(p.max);
        expect(p.default, where).toBeGreaterThanOrEqual(p.min);
        expect(p.default, where).toBeLessThanOrEqual(p.max);
        expect(p.step, where).toBeGreaterThan(0);
        if (p.kind === "choice") expect(p.labels?.length, where).toBe(p.max - p.min + 1);
        if (p.kind === "noteValue") expect([p.min, p.max], where).toEqual([0, 15]);
        if (p.kind === "switch") expect([p.min, p.max, p.step], where).toEqual([0, 1, 1]);
      }
    }
    expect(effectDescriptor("qmLoudnessTap")).toBeUndefined();
  });

  it("reads an insert's values, with the default where the list has none", () => {
    const ratio = effectDescriptor("COMPRESSOR")!.parameters[1];
    expect(numericValue({ ratio: 4.5 }, ratio)).toBe(4.5);
    expect(numericValue({ ratio: "6" }, ratio)).toBe(6);
    expect(numericValue({ ratio: true }, ratio)).toBe(1);
    expect(numericValue({}, ratio)).toBe(4);
    expect(numericValue({ ratio: "fast" }, ratio)).toBe(4);
  });
});

describe("LFO rate", () => {
  it("follows the note value at the tempo when synced", () => {
    expect(lfoRateHz(4, false, 1, 120)).toBe(4);
    expect(lfoRateHz(4, true, 1, 120)).toBe(4);
    expect(lfoRateHz(4, true, 2, 120)).toBe(2);
    expect(lfoRateHz(4, true, 6, 120)).toBeCloseTo(8 / 3, 12);
  });
});

describe("delay and reverb displays", () => {
  it("place the repeats at the times the delay plays", () => {
    const delay = defaults("DELAY");
    expect(delayTimesMs(delay, 120)).toEqual({ left: 250, right: 375 });
    expect(delayTimesMs({ ...delay, sync: 1 }, 120)).toEqual({ left: 250, right: 250 });
    expect(delayTimesMs({ ...delay, tempoSync: 1, noteValueLeft: 1, noteValueRight: 6 }, 120)).toEqual({ left: 250, right: 375 });
    expect(delayTimesMs({ ...delay, tempoSync: 1, noteValueLeft: 15 }, 120).left).toBe(5000);

    const taps = delayTaps(250, { ...delay, feedback: 50, mix: 100 }, 1000);
    expect(taps).toEqual([
      { ms: 250, level: 1 },
      { ms: 500, level: 0.5 },
      { ms: 750, level: 0.25 },
      { ms: 1000, level: 0.125 },
    ]);
    expect(delayTaps(250, { ...delay, feedback: 0, mix: 100 }, 1000)).toHaveLength(1);
  });

  it("sketch the reverb's fall after its pre-delay", () => {
    const reverb = { ...defaults("REVERB"), predelay: 100, decay: 2 };
    expect(reverbEnvelopeDb(reverb, 50)).toBe(-Infinity);
    expect(reverbEnvelopeDb(reverb, 100)).toBeCloseTo(0, 12);
    expect(reverbEnvelopeDb(reverb, 2100)).toBeCloseTo(-60, 12);
  });
});

function defaults(type: string): Record<string, number> {
  return Object.fromEntries(effectDescriptor(type)!.parameters.map((p) => [p.id, p.default]));
}
