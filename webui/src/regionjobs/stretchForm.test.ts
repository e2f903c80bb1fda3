import { describe, expect, it } from "vitest";
import { barsAndBeatsToSeconds, factorForLength, factorToMatchTempo, lengthForFactor, parseNumber, pitchText, secondsToBarsAndBeats, stretchProblem } from "./stretchForm";

describe("the stretch form", () => {
  const problems: [string, number, number, string | null][] = [
    ["a usual stretch", 1.5, 0, null],
    ["the largest factor", 10, 24, null],
    ["no length", 0, 0, "The stretch factor must be above 0 and at most 10"],
    ["past 10", 10.0001, 0, "The stretch factor must be above 0 and at most 10"],
    ["not a number", parseNumber("abc"), 0, "The stretch factor must be a number"],
    ["an empty field", parseNumber(" "), 0, "The stretch factor must be a number"],
    ["pitch past two octaves", 1, -24.5, "The pitch must lie within ±24 semitones"],
    ["pitch not a number", 1, Number.NaN, "The pitch must be a number of semitones"],
  ];
  it.each(problems)("%s", (_, factor, pitchSemitones, problem) => expect(stretchProblem({ factor, pitchSemitones })).toBe(problem));

  it("keeps factor and length in step at the session tempo", () => {
    expect(lengthForFactor(3, 1.5)).toBe(4.5);
    expect(factorForLength(3, 4.5)).toBe(1.5);
    expect(factorForLength(0, 1)).toBeNaN();
    // 4.5 s at 120 bpm in 4/4: two bars and one beat.
    expect(secondsToBarsAndBeats(4.5, 120, 4)).toEqual({ bars: 2, beats: 1 });
    expect(barsAndBeatsToSeconds(2, 1, 120, 4)).toBe(4.5);
    expect(factorToMatchTempo(100, 120)).toBeCloseTo(0.8333, 4);
  });

  it("shows the pitch in semitones and cents", () => {
    expect(pitchText(7)).toBe("+7 st");
    expect(pitchText(-12.5)).toBe("−12 st 50 ct");
  });
});
