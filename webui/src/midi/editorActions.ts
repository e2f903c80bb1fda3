import type { EditorState } from "./editorState";
import { changeLength, changeVelocity, quantize, quantizeStarts, setChannel, transpose, type LengthOperation, type VelocityOperation } from "./eventOperations";
import {
  deleteCommand,
  draggedNotes,
  drawnNote,
  duplicatedNotes,
  selectTakeCommand,
  setControllersCommand,
  upsertCommand,
  type EditCommand,
} from "./gestures";
import { gridStepTicks } from "./grid";
import { contentGridOrigin, editableContentRange, newMidiId, type MidiController, type MidiNote, type MidiRegion } from "./model";
import { noteKey } from "./rollGeometry";

/** What the event operations apply to the selection (one at a time). */
export type EventOperation =
  | { kind: "quantize"; gridTicks: number; strength: number; swing: number; starts: boolean; ends: boolean; origin?: number }
  | { kind: "transpose"; semitones: number }
  | { kind: "velocity"; op: VelocityOperation }
  | { kind: "length"; op: LengthOperation }
  | { kind: "channel"; channel: number };

/** The editor's actions: each gesture or key becomes at most one command per region it
    touches, sent when the gesture ends. */
export function editorActions(state: EditorState) {
  const send = (command: EditCommand) => state.run(command);

  /** The notes an action works on: the selection, or every note shown when nothing is selected. */
  const workingSet = (allWhenNone: boolean) => {
    const chosen = state.selection.value;
    if (chosen.length > 0 || !allWhenNone) return chosen;
    return state.regions.value.filter((r) => r.notes.length > 0).map((region) => ({ region, notes: region.notes }));
  };

  const selectNotes = (region: MidiRegion, notes: readonly MidiNote[]) => (state.selected.value = new Set(notes.map((n) => noteKey(region.id, n.id))));

  const drawExact = (region: MidiRegion, note: MidiNote) => {
    selectNotes(region, [note]);
    state.preview.blip(region.trackId, note.pitch, note.velocity);
    return send(upsertCommand(region, [note], "Draw note"));
  };

  return {
    /** A new note at a content position of a region (a double-click): on the grid line at
        or before it, as long as the last note drawn. */
    draw: (region: MidiRegion, pitch: number, contentTicks: number) => {
      const range = editableContentRange(region);
      const step = state.step.value;
      return drawExact(region, drawnNote(pitch, Math.max(range.from, contentTicks), step, state.lastLength.value, 100, contentGridOrigin(region, step)));
    },

    /** A note drawn with the pencil, as the gesture placed it; it gets its own new id. */
    drawExact: (region: MidiRegion, note: MidiNote) => drawExact(region, { ...note, id: newMidiId() }),

    /** The selected notes of one region dragged (the anchor is the note the drag took). */
    move: (region: MidiRegion, notes: readonly MidiNote[], anchor: MidiNote, dxTicks: number, dPitch: number) => {
      const step = state.step.value;
      const moved = draggedNotes(notes, anchor, dxTicks, dPitch, step, editableContentRange(region).from, contentGridOrigin(region, step));
      return send(upsertCommand(region, moved, notes.length > 1 ? "Move notes" : "Move note"));
    },

    /** Changed notes of a region from a gesture (resize, velocity). */
    change: (region: MidiRegion, changed: readonly MidiNote[], label: string, coalesceKey?: string) =>
      send({ ...upsertCommand(region, changed, label), ...(coalesceKey ? { coalesceKey } : {}) }),

    erase: (region: MidiRegion, notes: readonly MidiNote[]) => send(deleteCommand(region, notes.map((n) => n.id), notes.length > 1 ? "Delete notes" : "Delete note")),

    deleteSelected: async () => {
      const chosen = workingSet(false);
      state.selected.value = new Set();
      for (const { region, notes } of chosen) await send(deleteCommand(region, notes.map((n) => n.id)));
    },

    /** Arrows: by a grid step (Left, Right) or a semitone (Up, Down; an octave with Shift). */
    nudge: async (steps: number, semitones: number) => {
      const stride = state.gridTicks.value ?? gridStepTicks("1/16")!;
      for (const { region, notes } of workingSet(false)) {
        const anchor = notes.reduce((a, b) => (b.startTicks < a.startTicks ? b : a));
        const moved = draggedNotes(notes, anchor, steps * stride, semitones, null, editableContentRange(region).from);
        await send({ ...upsertCommand(region, moved, "Move notes"), coalesceKey: `nudge:${region.id}` });
      }
    },

    /** Shift+Left/Right: lengths by a grid step. */
    lengthen: async (steps: number) => {
      const stride = state.gridTicks.value ?? gridStepTicks("1/16")!;
      for (const { region, notes } of workingSet(false)) {
        const changed = notes.map((n) => ({ ...n, durationTicks: Math.max(stride, n.durationTicks + steps * stride) }));
        await send({ ...upsertCommand(region, changed, "Change note length"), coalesceKey: `length:${region.id}` });
      }
    },

    duplicate: async () => {
      const added: string[] = [];
      for (const { region, notes } of workingSet(false)) {
        const copies = duplicatedNotes(notes);
        copies.forEach((n) => added.push(noteKey(region.id, n.id)));
        await send(upsertCommand(region, copies, "Duplicate notes"));
      }
      if (added.length > 0) state.selected.value = new Set(added);
    },

    /** Q: the selected starts (every note's when none is selected) to the grid. */
    quantize: async () => {
      const step = state.gridTicks.value;
      if (step === null) return;
      for (const { region, notes } of workingSet(true))
        await send(upsertCommand(region, quantizeStarts(notes, step, contentGridOrigin(region, step)), "Quantise"));
    },

    /** One event operation over the selection (all shown notes when nothing is selected). */
    apply: async (operation: EventOperation) => {
      for (const { region, notes } of workingSet(true)) {
        const [changed, label] = applyOperation(notes, operation.kind === "quantize" ? { ...operation, origin: contentGridOrigin(region, operation.gridTicks) } : operation);
        await send(upsertCommand(region, changed, label));
      }
    },

    setControllers: (region: MidiRegion, controllers: readonly MidiController[], label: string) => send(setControllersCommand(region, controllers, label)),

    selectTake: (region: MidiRegion, takeIndex: number) => send(selectTakeCommand(region, takeIndex)),

    selectAll: () => {
      const keys = new Set<string>();
      for (const region of state.regions.value) for (const note of region.notes) keys.add(noteKey(region.id, note.id));
      state.selected.value = keys;
    },
  };
}

export type EditorActions = ReturnType<typeof editorActions>;

/** The arithmetic of one event operation, and its undo label. */
export function applyOperation(notes: readonly MidiNote[], operation: EventOperation): [MidiNote[], string] {
  switch (operation.kind) {
    case "quantize":
      return [quantize(notes, operation), "Quantise"];
    case "transpose":
      return [transpose(notes, operation.semitones), "Transpose"];
    case "velocity":
      return [changeVelocity(notes, operation.op), "Change velocity"];
    case "length":
      return [changeLength(notes, operation.op), "Change length"];
    case "channel":
      return [setChannel(notes, operation.channel), "Set MIDI channel"];
  }
}
