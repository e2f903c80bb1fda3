import { describe, expect, it } from "vitest";
import { isNeutral, playbackOperation, processNotes, realTimePropertiesOf, realTimePropertiesToBridge } from "./realtime";
import type { MidiNote } from "./model";

const note = (pitch: number, velocity: number, startTicks = 0): MidiNote => ({
  id: `n${pitch}`,
  pitch,
  startTicks,
  durationTicks: 240,
  velocity,
  channel: 0,
  muted: false,
});

describe("real-time properties", () => {
  // [stored value, read as]
  const reads: [unknown, ReturnType<typeof realTimePropertiesOf>][] = [
    [null, { transpose: 0, velocityOffset: 0, quantize: null }],
    ["text", { transpose: 0, velocityOffset: 0, quantize: null }],
    [{ v: 1, transpose: 12, velocityOffset: -20 }, { transpose: 12, velocityOffset: -20, quantize: null }],
    [{ transpose: 99, velocityOffset: -300 }, { transpose: 48, velocityOffset: -127, quantize: null }],
    [{ quantize: { gridTicks: 240, strength: 50 } }, { transpose: 0, velocityOffset: 0, quantize: { gridTicks: 240, strength: 50 } }],
    [{ quantize: { gridTicks: 240, strength: 0 } }, { transpose: 0, velocityOffset: 0, quantize: null }],
    [{ quantize: { gridTicks: 0, strength: 100 } }, { transpose: 0, velocityOffset: 0, quantize: null }],
  ];
  for (const [stored, expected] of reads) it(`reads ${JSON.stringify(stored)}`, () => expect(realTimePropertiesOf(stored)).toEqual(expected));

  it("round-trips its stored form", () => {
    const p = { transpose: -3, velocityOffset: 7, quantize: { gridTicks: 120, strength: 80 } };
    expect(realTimePropertiesToBridge(p)).toEqual({ v: 1, transpose: -3, velocityOffset: 7, quantize: { gridTicks: 120, strength: 80 } });
    expect(realTimePropertiesOf(realTimePropertiesToBridge(p))).toEqual(p);
  });

  it("processes notes: transposed, velocities moved and kept audible, starts quantised", () => {
    const out = processNotes([note(120, 120, 130), note(3, 5, 500)], { transpose: 12, velocityOffset: 10, quantize: { gridTicks: 240, strength: 100 } });
    expect(out.map((n) => [n.id, n.pitch, n.velocity, n.startTicks])).toEqual([
      ["n120", 127, 127, 240],
      ["n3", 15, 15, 480],
    ]);
    expect(processNotes([note(60, 5)], { transpose: 0, velocityOffset: -100, quantize: null })[0].velocity).toBe(1);
  });

  it("neutral properties clear the playback MIDI; others send the processed content", () => {
    expect(isNeutral(realTimePropertiesOf({ v: 1, transpose: 0, velocityOffset: 0 }))).toBe(true);
    expect(playbackOperation("r", [note(60, 100)], [], realTimePropertiesOf({ transpose: 0 }))).toEqual({ regionId: "r", clear: true });
    const op = playbackOperation("r", [note(60, 100)], [{ id: "c", type: "cc", controller: 7, value: 9, ticks: 0, channel: 0 }], realTimePropertiesOf({ transpose: 12 }));
    expect(op).toEqual({
      regionId: "r",
      midiNotes: [{ id: "n60", pitch: 72, startTicks: 0, durationTicks: 240, velocity: 100, channel: 0, muted: false }],
      midiControllers: [{ id: "c", type: "cc", controller: 7, value: 9, ticks: 0, channel: 0 }],
    });
  });
});
