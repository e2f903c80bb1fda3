import { describe, expect, it } from "vitest";
import { formatValue, ParameterDescriptor, parseValue, snapToStep, steppedValue } from "./parameterValues";

const knob = (unit: string, min: number, max: number, step: number, def = min): ParameterDescriptor => ({ id: "x", name: "X", min, max, default: def, step, unit, kind: "continuous" });
const threshold = knob("dB", -60, 0, 0.5, -24);
const ratio = knob(":1", 1, 20, 0.1, 4);
const attack = knob("ms", 0.01, 50, 0.01);
const release = knob("ms", 10, 3000, 1);
const frequency = knob("Hz", 2000, 12000, 100);
const makeup = knob("dB", -12, 24, 0.5);
const mix = knob("%", 0, 100, 1);
const decay = knob("s", 0.1, 10, 0.1, 2);
const pan = knob("pan", -100, 100, 1);
const note: ParameterDescriptor = { id: "n", name: "Note", min: 0, max: 15, default: 2, step: 1, unit: "", kind: "noteValue" };
const wave: ParameterDescriptor = { id: "w", name: "Waveform", min: 0, max: 3, default: 0, step: 1, unit: "", kind: "choice", labels: ["Sine", "Triangle", "Square", "Saw"] };
const sync: ParameterDescriptor = { id: "s", name: "Sync", min: 0, max: 1, default: 0, step: 1, unit: "", kind: "switch" };

describe("value texts", () => {
  it.each([
    [threshold, -24, "-24.0 dB"],
    [makeup, 3, "+3.0 dB"],
    [makeup, 0, "0.0 dB"],
    [ratio, 4.5, "4.5:1"],
    [attack, 0.5, "0.50 ms"],
    [release, 250, "250 ms"],
    [release, 1500, "1.50 s"],
    [frequency, 6000, "6 kHz"],
    [frequency, 2500, "2.5 kHz"],
    [mix, 42, "42%"],
    [decay, 2, "2.0 s"],
    [pan, 0, "centre"],
    [pan, -30, "30% left"],
    [note, 6, "1/8D"],
    [wave, 2, "Square"],
    [sync, 0.5, "On"],
    [sync, 0.49, "Off"],
  ])("%o at %d reads %s", (p, value, text) => expect(formatValue(p, value)).toBe(text));

  it.each([
    [threshold, "-30", -30],
    [threshold, "-30 dB", -30],
    [threshold, " -12.5dB ", -12.5],
    [threshold, "−6", -6],
    [threshold, "-90", -60],
    [threshold, "+5", 0],
    [release, "1.5 s", 1500],
    [release, "250ms", 250],
    [frequency, "2.5k", 2500],
    [frequency, "7 kHz", 7000],
    [ratio, "4:1", 4],
    [mix, "42%", 42],
    [decay, "2.5 s", 2.5],
    [decay, "800ms", 0.8],
    [pan, "30% left", -30],
    [pan, "centre", 0],
    [note, "1/8d", 6],
    [wave, "saw", 3],
    [sync, "on", 1],
  ])("%o parses %s as %d", (p, typed, value) => expect(parseValue(p, typed)).toBeCloseTo(value, 9));

  it.each([
    [threshold, ""],
    [threshold, "loud"],
    [threshold, "-30 ms"],
    [release, "2 kHz"],
    [note, "1/7"],
    [sync, "maybe"],
    [threshold, "NaN"],
  ])("%o refuses %s", (p, typed) => expect(parseValue(p, typed)).toBeNull());

  it("reads every value it writes back as the same value", () => {
    for (const p of [threshold, ratio, attack, release, frequency, makeup, mix, decay, pan, note, wave])
      for (let v = p.min; v <= p.max; v += (p.max - p.min) / 17) {
        const snapped = snapToStep(p, v);
        const back = parseValue(p, formatValue(p, snapped));
        expect(back, `${p.unit} ${snapped}`).not.toBeNull();
        expect(Math.abs((back ?? NaN) - snapped)).toBeLessThanOrEqual(p.unit === "Hz" || p.unit === "ms" ? 10 : p.step / 2 + 1e-9);
      }
  });
});

describe("knob keys", () => {
  it("steps by the step, ten steps a page, to the ends with Home and End", () => {
    let value = 4;
    for (let i = 0; i < 5; ++i) value = steppedValue(ratio, value, "ArrowUp") ?? NaN;
    expect(value).toBe(4.5);
    expect(steppedValue(ratio, 4.5, "ArrowDown")).toBe(4.4);
    expect(steppedValue(threshold, -24, "PageUp")).toBe(-19);
    expect(steppedValue(threshold, -24, "PageDown")).toBe(-29);
    expect(steppedValue(threshold, -24, "Home")).toBe(-60);
    expect(steppedValue(threshold, -24, "End")).toBe(0);
    expect(steppedValue(threshold, -0.5, "PageUp")).toBe(0);
    expect(steppedValue(attack, 0.01, "ArrowDown")).toBe(0.01);
    expect(steppedValue(threshold, -24, "a")).toBeNull();
  });

  it("puts a typed value between steps back on the grid", () => {
    expect(steppedValue(threshold, -24.3, "ArrowUp")).toBe(-24);
    expect(steppedValue(threshold, -24.3, "ArrowDown")).toBe(-25);
    expect(steppedValue(attack, 0.5, "ArrowUp")).toBe(0.51);
  });
});
