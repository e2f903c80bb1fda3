import { describe, expect, it } from "vitest";
import { TempoMap } from "../time/timeline";
import { clipboardHolds, copyOf, pastePlan, pasteTopIndex, summaryOf } from "./regionClipboard";

const map = TempoMap.constant(120);
const region = (id: string, trackId: string, start: number, end: number, clipId = "clip-a") => ({
  id, trackId, clipId, start: { ticks: start, millis: map.ticksToMillis(start) }, end: { ticks: end, millis: map.ticksToMillis(end) },
  fadeIn: { millis: 20 },
});

describe("the region clipboard", () => {
  const copy = copyOf([region("b", "2", 3840, 7680, "clip-b"), region("a", "1", 1920, 3840)], ["1", "2", "3"], { "clip-a": "/a.wav", "clip-b": "/b.wav", "clip-z": "/z.wav" }, map, "t0k", () => "linear");

  it("keeps places against the earliest start and the top track, and only the clips used", () => {
    expect(copy.regions.map((r) => [r.region.id, r.trackOffset, r.startTicks, r.lengthTicks])).toEqual([["a", 0, 0, 1920], ["b", 1, 1920, 3840]]);
    expect(copy.clipFiles).toEqual({ "clip-a": "/a.wav", "clip-b": "/b.wav" });
    expect(summaryOf(copy)).toBe("2 regions from Quillmoor Pro [qm:t0k]");
  });

  it.each([
    ["its own summary", "2 regions from Quillmoor Pro [qm:t0k]", true],
    ["text copied elsewhere", "some words", false],
    ["another copy's summary", "1 region from Quillmoor Pro [qm:other]", false],
    ["an empty clipboard", "", false],
    ["a huge text holding the token", `${"x".repeat(1_000_000)}[qm:t0k]`, false],
    ["no text at all", null, false],
  ])("pastes only while the clipboard holds the copy: %s", (_, text, holds) => {
    expect(clipboardHolds(text, copy)).toBe(holds);
  });

  it("pastes at a bar on a track with fresh ids, keeping the fades, and asks for tracks it lacks", () => {
    let n = 0;
    const plan = pastePlan(copy, 8 * 3840, ["3"], map, () => `new-${++n}`);
    expect(plan.tracksMissing).toBe(1);
    expect(plan.commands).toEqual([
      expect.objectContaining({ method: "regions.create", params: expect.objectContaining({ regionId: "new-1", trackId: "3", startTicks: 30720, endTicks: 32640, fadeInMs: 20 }) }),
    ]);
    const whole = pastePlan(copy, 8 * 3840, ["3", "4"], map, () => `new-${++n}`);
    expect(whole.commands.map((c) => [c.params.trackId, c.params.startTicks, c.params.endTicks])).toEqual([["3", 30720, 32640], ["4", 32640, 36480]]);
  });

  // Lead (first in time) on track "1" under Pad on track "2": the copy's top track is not
  // the first region's.
  const leadUnderPad = copyOf([region("lead", "1", 0, 5760), region("pad", "2", 3840, 7680)], ["2", "1"], {}, map, "lp", () => "linear");
  it.each([
    ["the selected track takes the top track", ["2", "1", "3"], "3", 2],
    ["unselected, each region goes back to its own track", ["2", "1"], null, 0],
    ["unselected, below a track added above", ["9", "2", "1"], null, 1],
    ["a selection that is gone counts as none", ["9", "2", "1"], "5", 1],
    ["a new session starts at the first row", [], null, 0],
    ["without the first region's track, the first row", ["7", "8"], null, 0],
  ])("pastes at the right row: %s", (_, order, selected, row) => {
    expect(pasteTopIndex(leadUnderPad, order, selected)).toBe(row);
  });

  it("keeps audio in seconds across tempos and MIDI in beats", () => {
    const slow = TempoMap.constant(60);
    const audio = pastePlan(copy, 0, ["1", "2"], slow, () => "x");
    expect(audio.commands[1].params.startTicks).toBeCloseTo(960, 6);
    const midi = copyOf([region("m", "1", 0, 1920), region("n", "1", 1920, 3840)], ["1"], {}, map, "m", () => "musical");
    expect(pastePlan(midi, 0, ["1"], slow, () => "y").commands[1].params.startTicks).toBe(1920);
  });
});
