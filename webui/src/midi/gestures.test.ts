import { describe, expect, it } from "vitest";
import { deleteCommand, draggedNotes, draggedVelocities, drawnNote, resizedNote, setControllersCommand, strokeControllers, upsertCommand } from "./gestures";
import { noteToBridge, type MidiController, type MidiNote, type MidiRegion } from "./model";

const note = (id: string, startTicks: number, pitch = 60, velocity = 100): MidiNote => ({ id, pitch, startTicks, durationTicks: 240, velocity, channel: 0, muted: false });
const region: MidiRegion = {
  id: "r",
  trackId: "1",
  startTicks: 0,
  endTicks: 3840,
  offsetTicks: 0,
  loopLengthTicks: null,
  muted: false,
  notes: [note("a", 0), note("b", 480, 64), note("c", 960, 67, 50)],
  controllers: [],
  takeCount: 1,
  activeTake: 0,
  realTimeProperties: null,
  hasPlaybackMidi: false,
};

describe("gestures make one command each", () => {
  it("a drawn note: on the grid line at or before the pointer, the last length, a page-made id", () => {
    const drawn = drawnNote(72, 1000, 240, 480, 100, 0, "0123456789abcdef");
    expect(drawn).toEqual({ id: "0123456789abcdef", pitch: 72, startTicks: 960, durationTicks: 480, velocity: 100, channel: 0, muted: false });
    const command = upsertCommand(region, [drawn], "Draw note");
    expect([command.op, command.payload]).toEqual(["upsertNotes", { midiNotes: [noteToBridge(drawn)] }]);
    expect(command.expected).toHaveLength(4);
  });

  it("a drag: the anchor on the grid, the others along, nothing before the content start", () => {
    const moved = draggedNotes([region.notes[0], region.notes[1]], region.notes[1], 250, 12, 240, 0);
    expect(moved.map((n) => [n.id, n.startTicks, n.pitch])).toEqual([["a", 240, 72], ["b", 720, 76]]);
    expect(draggedNotes([region.notes[1]], region.notes[1], -2000, 0, 240, 0)[0].startTicks).toBe(0);
    expect(draggedNotes([region.notes[0]], region.notes[0], 13.5, 0, null, 0)[0].startTicks).toBe(13.5);
  });

  it("a resize keeps at least one grid step", () => {
    expect(resizedNote(note("a", 0), 700, 240).durationTicks).toBe(720);
    expect(resizedNote(note("a", 0), 10, 240).durationTicks).toBe(240);
    expect(resizedNote(note("a", 0), 10, null).durationTicks).toBe(10);
  });

  it("a velocity drag sets one note, or moves a selection by the same amount", () => {
    expect(draggedVelocities([region.notes[2]], region.notes[2], 90).map((n) => n.velocity)).toEqual([90]);
    expect(draggedVelocities([region.notes[0], region.notes[2]], region.notes[2], 90).map((n) => n.velocity)).toEqual([127, 90]);
  });

  it("delete names the notes by id", () => {
    const command = deleteCommand(region, ["a", "c"]);
    expect([command.op, command.payload]).toEqual(["deleteNotes", { noteKeys: [{ id: "a" }, { id: "c" }] }]);
    expect(command.expected.map((n) => n.id)).toEqual(["b"]);
  });

  it("a controller stroke puts one event per grid step and sends the region's whole list", () => {
    const other: MidiController = { id: "pb", type: "pitchBend", value: 0, ticks: 100, channel: 0 };
    const old: MidiController = { id: "old", type: "cc", controller: 1, value: 5, ticks: 480, channel: 0 };
    let n = 0;
    const drawn = strokeControllers([other, old], { kind: "cc", controller: 1 }, [{ ticks: 0, value: 0 }, { ticks: 960, value: 120 }], 240, () => `id${n++}`);
    expect(drawn.map((c) => [c.type, c.ticks, c.value])).toEqual([
      ["cc", 0, 0],
      ["pitchBend", 100, 0],
      ["cc", 240, 30],
      ["cc", 480, 60],
      ["cc", 720, 90],
      ["cc", 960, 120],
    ]);
    const command = setControllersCommand(region, drawn, "Draw Modulation");
    expect(command.op).toBe("setControllers");
    expect((command.payload.midiControllers as unknown[]).length).toBe(6);
  });
});
