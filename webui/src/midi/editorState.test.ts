import { signal } from "@preact/signals";
import { describe, expect, it } from "vitest";
import { BridgeError } from "../bridge/errors";
import { TempoMap } from "../time/timeline";
import { editorActions } from "./editorActions";
import { createEditorState } from "./editorState";
import type { EditCommand } from "./gestures";
import { notesOf, type MidiNote, type MidiRegion } from "./model";

const note = (id: string, pitch: number, startTicks: number): MidiNote => ({ id, pitch, startTicks, durationTicks: 480, velocity: 100, channel: 0, muted: false });

/** The editor on one region whose native side answers an upsert with the region as it now is,
    or refuses it. */
function editor(refuse: boolean) {
  const listed: MidiRegion = {
    id: "r", trackId: "1", startTicks: 0, endTicks: 7680, offsetTicks: 0, loopLengthTicks: null, muted: false,
    notes: [note("a", 60, 0), note("b", 62, 480)], controllers: [], takeCount: 1, activeTake: 0, realTimeProperties: null, hasPlaybackMidi: false,
  };
  const regions = signal<readonly MidiRegion[]>([listed]);
  let answer: (() => void) | null = null;
  const state = createEditorState({
    regions,
    tempoMap: signal(new TempoMap([{ startTicks: 0, bpm: 120 }])),
    run: (command: EditCommand) =>
      new Promise<MidiRegion | null>((resolve, reject) => {
        answer = () => {
          if (refuse) return reject(new BridgeError("VALIDATION", "The region is locked."));
          const changed = new Map(notesOf(command.payload.midiNotes).map((n) => [n.id, n]));
          const after = { ...listed, notes: listed.notes.map((n) => changed.get(n.id) ?? n) };
          regions.value = [after];
          resolve(after);
        };
      }),
    preview: { noteOn: async () => null, noteOff: async () => null },
    liveKeys: signal(new Set()),
  });
  state.setPreviewEnabled(false);
  return { state, actions: editorActions(state), listed, answer: () => answer!() };
}

describe("what the roll and the lanes draw during a note drag", () => {
  it("shows the drag, and pointer up and the answer change nothing drawn", async () => {
    const { state, actions, listed, answer } = editor(false);
    const moved = { ...listed.notes[1], pitch: 74 };
    state.noteDraft.value = new Map([["r", [listed.notes[0], moved]]]);
    const dragged = state.shown.value;
    expect(dragged[0].notes[1].pitch).toBe(74);

    // Pointer up: the edit goes out and the draft ends; then the native side answers.
    const sent = actions.change(dragged[0], [moved], "Move note");
    state.noteDraft.value = null;
    expect(state.shown.value).toBe(dragged);
    answer();
    await sent;
    expect(state.shown.value).toBe(dragged);
  });

  it("puts the native notes back when the edit is refused", async () => {
    const { state, actions, listed, answer } = editor(true);
    const moved = { ...listed.notes[1], pitch: 74 };
    state.noteDraft.value = new Map([["r", [listed.notes[0], moved]]]);
    const sent = actions.change(state.shown.value[0], [moved], "Move note");
    state.noteDraft.value = null;
    answer();
    await sent;
    expect(state.shown.value[0].notes).toEqual(listed.notes);
    expect(state.status.value).toBe("The region is locked.");
  });
});
