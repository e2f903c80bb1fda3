import { describe, expect, it } from "vitest";
import { isBlackKey, keysFrom, litAfter, noteName, pitchForKey, shiftedBase } from "./keyboardMapping";

describe("the on-screen keyboard", () => {
  it.each([
    [60, "C4"],
    [61, "C#4"],
    [69, "A4"],
    [0, "C-1"],
    [127, "G9"],
  ])("names %i %s", (pitch, name) => {
    expect(noteName(pitch)).toBe(name);
  });

  it("plays a white-key octave on A to K and black keys on W E T Y U", () => {
    expect(["a", "s", "d", "f", "g", "h", "j", "k"].map((k) => pitchForKey(k, 60))).toEqual([60, 62, 64, 65, 67, 69, 71, 72]);
    expect(["w", "e", "t", "y", "u"].map((k) => pitchForKey(k, 60))).toEqual([61, 63, 66, 68, 70]);
    expect(pitchForKey("q", 60)).toBeNull();
    expect(pitchForKey("k", 120)).toBeNull();
    expect(isBlackKey(61)).toBe(true);
    expect(isBlackKey(64)).toBe(false);
  });

  it("shifts octaves with Z and X within the MIDI range", () => {
    expect(shiftedBase("z", 60)).toBe(48);
    expect(shiftedBase("X", 60)).toBe(72);
    expect(shiftedBase("z", 0)).toBe(0);
    expect(shiftedBase("x", 120)).toBe(120);
    expect(shiftedBase("a", 60)).toBeNull();
    expect(keysFrom(120)).toHaveLength(8);
  });

  it("lights keys from the echo of played notes", () => {
    let lit = litAfter(new Set(), { type: "noteOn", pitch: 60, velocity: 90 });
    lit = litAfter(lit, { type: "noteOn", pitch: 64, velocity: 0 });
    expect([...lit]).toEqual([60]);
    expect([...litAfter(lit, { type: "noteOff", pitch: 60 })]).toEqual([]);
  });
});
