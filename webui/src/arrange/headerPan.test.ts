import { describe, expect, it } from "vitest";
import { channelPansFor, headerPanOf, panText } from "./headerPan";

describe("the header pan of a stereo track", () => {
  it.each<[number[], number, number[]]>([
    // Hard left and right: the spread narrows as the centre moves.
    [[-1, 1], 0.5, [0, 1]],
    [[-1, 1], -0.3, [-1, 0.4]],
    [[-1, 1], 0, [-1, 1]],
    // A narrow pair keeps its spread.
    [[-0.2, 0.2], 0.5, [0.3, 0.7]],
    // Swapped channels stay swapped.
    [[1, -1], 0.5, [1, 0]],
    // Both at one side: no spread to keep.
    [[0.4, 0.4], -1, [-1, -1]],
  ])("from %j to %s gives %j", (pans, centre, expected) => {
    const [l, r] = channelPansFor(pans, centre);
    expect(l).toBeCloseTo(expected[0], 12);
    expect(r).toBeCloseTo(expected[1], 12);
    expect(headerPanOf([l, r])).toBeCloseTo(Math.max(-1, Math.min(1, centre)), 12);
  });

  it("reads a mono track's one pan, and names pans as people say them", () => {
    expect(headerPanOf([0.25])).toBe(0.25);
    expect([panText(0), panText(0.3), panText(-0.5), panText(0.004)]).toEqual(["centre", "30% right", "50% left", "centre"]);
  });
});
