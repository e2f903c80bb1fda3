import { describe, expect, it } from "vitest";
import { changeLength, changeVelocity, moveNotes, quantize, quantizeStarts, setChannel, swungGridLine, transpose } from "./eventOperations";
import type { MidiNote } from "./model";

const note = (startTicks: number, durationTicks = 240, more: Partial<MidiNote> = {}): MidiNote => ({
  id: `n${startTicks}`,
  pitch: 60,
  startTicks,
  durationTicks,
  velocity: 100,
  channel: 0,
  muted: false,
  ...more,
});

const spans = (notes: MidiNote[]) => notes.map((n) => [n.startTicks, n.durationTicks]);

describe("quantise", () => {
  // [what, note start and length, settings, expected start and length]
  const cases: [string, [number, number], Parameters<typeof quantize>[1], [number, number]][] = [
    ["a start to the nearest line, its end along", [130, 240], { gridTicks: 240, strength: 100, swing: 0, starts: true, ends: false }, [240, 240]],
    ["half way at 50 %", [130, 240], { gridTicks: 240, strength: 50, swing: 0, starts: true, ends: false }, [185, 240]],
    ["nothing at 0 %", [130, 240], { gridTicks: 240, strength: 0, swing: 0, starts: true, ends: false }, [130, 240]],
    ["the end alone", [240, 250], { gridTicks: 120, strength: 100, swing: 0, starts: false, ends: true }, [240, 240]],
    ["both", [10, 470], { gridTicks: 240, strength: 100, swing: 0, starts: true, ends: true }, [0, 480]],
    ["an end that would reach its start keeps a step", [230, 20], { gridTicks: 240, strength: 100, swing: 0, starts: true, ends: true }, [240, 240]],
    ["an odd line swung by a third of a step at 100 %", [250, 100], { gridTicks: 240, strength: 100, swing: 100, starts: true, ends: false }, [320, 100]],
    ["an even line never swings", [470, 100], { gridTicks: 240, strength: 100, swing: 100, starts: true, ends: false }, [480, 100]],
    ["counted from a bar that is not tick 0", [1000, 100], { gridTicks: 960, strength: 100, swing: 0, starts: true, ends: false, origin: 100 }, [1060, 100]],
  ];
  for (const [what, [start, length], settings, expected] of cases)
    it(what, () => expect(spans(quantize([note(start, length)], settings))).toEqual([expected]));

  it("keeps ids and everything else", () => {
    const [q] = quantize([note(13, 240, { pitch: 64, velocity: 33, channel: 2 })], { gridTicks: 120, strength: 100, swing: 0, starts: true, ends: false });
    expect(q).toEqual(note(0, 240, { id: "n13", pitch: 64, velocity: 33, channel: 2 }));
  });

  it("swing lines from 0 to 100 %", () => {
    expect([0, 50, 100].map((swing) => swungGridLine(130, 120, swing))).toEqual([120, 140, 160]);
  });

  it("Q snaps starts only; with the grid off nothing moves", () => {
    expect(spans(quantizeStarts([note(130), note(361)], 240))).toEqual([[240, 240], [480, 240]]);
    expect(spans(quantizeStarts([note(130)], null))).toEqual([[130, 240]]);
  });
});

describe("event operations", () => {
  it("transpose stops at the ends of the keyboard", () => {
    expect(transpose([note(0, 1, { pitch: 120 }), note(0, 1, { pitch: 3 })], 12).map((n) => n.pitch)).toEqual([127, 15]);
    expect(transpose([note(0, 1, { pitch: 3 })], -12).map((n) => n.pitch)).toEqual([0]);
  });

  // [operation, velocities before, after]
  const velocities: [Parameters<typeof changeVelocity>[1], number[], number[]][] = [
    [{ kind: "set", value: 40 }, [1, 127], [40, 40]],
    [{ kind: "add", amount: 30 }, [10, 120], [40, 127]],
    [{ kind: "add", amount: -30 }, [10, 120], [1, 90]],
    [{ kind: "scale", percent: 50 }, [100, 3], [50, 2]],
    [{ kind: "random", range: 10 }, [100, 100], [90, 110]],
  ];
  for (const [op, before, after] of velocities)
    it(`velocity ${op.kind}`, () => {
      // The random source gives the lowest, then the highest value.
      const randoms = [0, 0.9999999];
      expect(changeVelocity(before.map((v) => note(0, 1, { velocity: v })), op, () => randoms.shift()!).map((n) => n.velocity)).toEqual(after);
    });

  it("lengths: set, scale, never below a tick", () => {
    expect(spans(changeLength([note(0, 100)], { kind: "set", ticks: 480 }))).toEqual([[0, 480]]);
    expect(spans(changeLength([note(0, 100)], { kind: "scale", percent: 150 }))).toEqual([[0, 150]]);
    expect(spans(changeLength([note(0, 100)], { kind: "scale", percent: 0 }))).toEqual([[0, 1]]);
  });

  it("legato runs each note to the next later start; chords share it; the last keeps its length", () => {
    const chord = [note(0, 100, { pitch: 60 }), note(0, 50, { pitch: 64 }), note(480, 10), note(960, 33)];
    expect(spans(changeLength(chord, { kind: "legato" }))).toEqual([[0, 480], [0, 480], [480, 480], [960, 33]]);
  });

  it("channel", () => expect(setChannel([note(0)], 20).map((n) => n.channel)).toEqual([15]));

  it("moves a group, keeping its starts inside the region and its pitches on the keyboard", () => {
    const group = [note(100, 1, { pitch: 120 }), note(300, 1, { pitch: 60 })];
    expect(moveNotes(group, -500, 12, 0).map((n) => [n.startTicks, n.pitch])).toEqual([[0, 127], [200, 67]]);
    expect(moveNotes(group, 240, -1).map((n) => [n.startTicks, n.pitch])).toEqual([[340, 119], [540, 59]]);
  });
});
