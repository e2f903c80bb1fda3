import { signal } from "@preact/signals";
import { describe, expect, it } from "vitest";
import { BridgeError } from "../bridge/errors";
import { createUndoHistory } from "../state/undoHistory";
import { TempoMap } from "../time/timeline";
import { editorActions, type EditorActions } from "./editorActions";
import { createEditorState, type EditorState } from "./editorState";
import type { EditCommand } from "./gestures";
import { controllersOf, notesOf, type MidiNote, type MidiRegion } from "./model";
import { noteKey } from "./rollGeometry";
import { recordingRunner } from "./undo";

const note = (id: string, pitch: number, startTicks: number, more: Partial<MidiNote> = {}): MidiNote => ({
  id, pitch, startTicks, durationTicks: 480, velocity: 100, channel: 0, muted: false, ...more,
});

/** The native side of one region with two takes: it applies the editor's commands as the
    MIDI region commands do, and can be told to refuse. */
function nativeRegion() {
  const takes: MidiNote[][] = [
    [note("a", 60, 0), note("b", 62, 500), note("c", 64, 960, { velocity: 80 })],
    [note("t", 72, 0, { durationTicks: 960 })],
  ];
  let region: MidiRegion = {
    id: "r", trackId: "1", startTicks: 3840, endTicks: 7680, offsetTicks: 0, loopLengthTicks: null, muted: false,
    notes: takes[0], controllers: [], takeCount: 2, activeTake: 0, realTimeProperties: null, hasPlaybackMidi: false,
  };
  const shown = signal<readonly MidiRegion[]>([region]);
  let refusing = false;
  const apply = async (command: EditCommand): Promise<MidiRegion> => {
    await Promise.resolve();
    if (refusing) throw new BridgeError("VALIDATION", "The region is locked.");
    const p = command.payload;
    let notes = region.notes;
    switch (command.op) {
      case "upsertNotes": {
        const changed = new Map(notesOf(p.midiNotes).map((n) => [n.id, n]));
        notes = [...notes.map((n) => changed.get(n.id) ?? n), ...[...changed.values()].filter((n) => !notes.some((o) => o.id === n.id))];
        break;
      }
      case "deleteNotes": {
        const ids = new Set((p.noteKeys as { id: string }[]).map((k) => k.id));
        notes = notes.filter((n) => !ids.has(n.id));
        break;
      }
      case "setNotes":
        notes = notesOf(p.midiNotes);
        break;
      case "setControllers":
        region = { ...region, controllers: controllersOf(p.midiControllers) };
        break;
      case "selectTake":
        takes[region.activeTake] = notes;
        region = { ...region, activeTake: p.takeIndex as number };
        notes = takes[region.activeTake];
        break;
    }
    region = { ...region, notes };
    takes[region.activeTake] = notes;
    shown.value = [region];
    return region;
  };
  return {
    shown,
    apply,
    /** Everything an undo must bring back: the notes by id, the controllers and the take. */
    state: () => JSON.stringify({ notes: [...region.notes].sort((x, y) => x.id.localeCompare(y.id)), controllers: region.controllers, take: region.activeTake }),
    refuse: (on: boolean) => (refusing = on),
  };
}

/** The editor on that region, recording into the page's undo history (its clock moved by hand). */
function editorOnHistory() {
  const native = nativeRegion();
  const clock = { now: 0 };
  const failures: string[] = [];
  const history = createUndoHistory({
    // Entries carry their own inverse: the history reads no scope for them.
    known: () => Promise.reject(new Error("no scope reads")),
    read: () => Promise.reject(new Error("no scope reads")),
    settle: async () => {},
    call: async () => null,
    failed: (verb, label, reason) => void failures.push(`${verb} ${label}: ${reason}`),
    now: () => clock.now,
  });
  let run: (command: EditCommand) => Promise<MidiRegion | null> = async () => null;
  const state = createEditorState({
    regions: native.shown,
    tempoMap: signal(new TempoMap([{ startTicks: 0, bpm: 120 }])),
    run: (command) => run(command),
    preview: { noteOn: async () => null, noteOff: async () => null },
    liveKeys: signal(new Set()),
  });
  state.setPreviewEnabled(false);
  run = recordingRunner(native.apply, (id) => native.shown.peek().find((r) => r.id === id) ?? null, () => history);
  return { native, history, state, actions: editorActions(state), clock, failures };
}

const region = (s: EditorState) => s.regions.peek()[0];
const find = (s: EditorState, id: string) => region(s).notes.find((n) => n.id === id)!;
const select = (s: EditorState, ...ids: string[]) => (s.selected.value = new Set(ids.map((id) => noteKey("r", id))));

/** Each editor edit, and the label its step carries in the Edit menu. */
const edits: [string, string, (a: EditorActions, s: EditorState) => Promise<unknown>][] = [
  ["a note drawn", "Draw note", (a, s) => a.draw(region(s), 67, 1440)],
  ["a note moved up an octave", "Move note", (a, s) => a.move(region(s), [find(s, "b")], find(s, "b"), 480, 12)],
  ["a note resized", "Resize note", (a, s) => a.change(region(s), [{ ...find(s, "a"), durationTicks: 960 }], "Resize note")],
  ["a velocity dragged", "Change velocity", (a, s) => a.change(region(s), [{ ...find(s, "c"), velocity: 40 }], "Change velocity")],
  ["a note erased", "Delete note", (a, s) => a.erase(region(s), [find(s, "a")])],
  ["the selection deleted", "Delete notes", (a, s) => (select(s, "a", "c"), a.deleteSelected())],
  ["a controller curve drawn", "Draw controller", (a, s) =>
    a.setControllers(region(s), [0, 480, 960].map((ticks, i) => ({ id: `cc${i}`, type: "cc" as const, controller: 1, value: 40 * i, ticks, channel: 0 })), "Draw controller")],
  ["Q on an off-grid note", "Quantise", (a) => a.quantize()],
  ["the selection duplicated", "Duplicate notes", (a, s) => (select(s, "a"), a.duplicate())],
  ["transpose +12", "Transpose", (a) => a.apply({ kind: "transpose", semitones: 12 })],
  ["velocities scaled", "Change velocity", (a) => a.apply({ kind: "velocity", op: { kind: "scale", percent: 50 } })],
  ["legato", "Change length", (a) => a.apply({ kind: "length", op: { kind: "legato" } })],
  ["a MIDI channel set", "Set MIDI channel", (a, s) => (select(s, "b"), a.apply({ kind: "channel", channel: 3 }))],
  ["swung quantise of ends", "Quantise", (a) => a.apply({ kind: "quantize", gridTicks: 240, strength: 100, swing: 50, starts: true, ends: true })],
  ["another take chosen", "Choose take", (a, s) => a.selectTake(region(s), 1)],
];

describe("the MIDI editor's edits in the page's undo history", () => {
  it.each(edits)("%s is one step: undo brings back the region before it, redo the region after", async (_name, label, edit) => {
    const { native, history, state, actions, failures } = editorOnHistory();
    const before = native.state();
    await edit(actions, state);
    const after = native.state();
    expect(after).not.toBe(before);
    expect(history.depth.value).toEqual({ undo: 1, redo: 0 });
    expect(history.undoLabel.value).toBe(label);

    expect(await history.undo()).toBe(true);
    expect(native.state()).toBe(before);
    expect(history.redoLabel.value).toBe(label);
    expect(await history.redo()).toBe(true);
    expect(native.state()).toBe(after);
    // Undo and redo themselves are no new steps.
    expect(history.depth.value).toEqual({ undo: 1, redo: 0 });
    expect(failures).toEqual([]);
  });

  it("steps follow each other back and forth in order", async () => {
    const { native, history, state, actions } = editorOnHistory();
    const states = [native.state()];
    await actions.draw(region(state), 67, 1440);
    states.push(native.state());
    await actions.apply({ kind: "transpose", semitones: -5 });
    states.push(native.state());
    await actions.erase(region(state), [find(state, "b")]);
    states.push(native.state());
    for (let i = states.length - 2; i >= 0; --i) {
      await history.undo();
      expect(native.state()).toBe(states[i]);
    }
    for (let i = 1; i < states.length; ++i) {
      await history.redo();
      expect(native.state()).toBe(states[i]);
    }
  });

  it("arrow nudges in quick succession are one step; a pause starts another", async () => {
    const { native, history, state, actions, clock } = editorOnHistory();
    select(state, "a", "b");
    const start = native.state();
    for (let i = 0; i < 3; ++i) {
      await actions.nudge(1, 0);
      clock.now += 300;
    }
    const nudged = native.state();
    clock.now += 5000;
    await actions.nudge(0, 12);
    expect(history.depth.value.undo).toBe(2);
    await history.undo();
    expect(native.state()).toBe(nudged);
    await history.undo();
    expect(native.state()).toBe(start);
    await history.redo();
    expect(native.state()).toBe(nudged);
  });

  it("a refused edit records nothing, and a refused undo keeps its step and says why", async () => {
    const { native, history, state, actions, failures } = editorOnHistory();
    native.refuse(true);
    await actions.draw(region(state), 67, 1440);
    expect(history.depth.value.undo).toBe(0);
    expect(state.status.value).toBe("The region is locked.");

    native.refuse(false);
    await actions.draw(region(state), 67, 1440);
    const drawn = native.state();
    native.refuse(true);
    expect(await history.undo()).toBe(false);
    expect(native.state()).toBe(drawn);
    expect(history.depth.value).toEqual({ undo: 1, redo: 0 });
    expect(failures).toEqual(["undo Draw note: The region is locked."]);
  });
});
