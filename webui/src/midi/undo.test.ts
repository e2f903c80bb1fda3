import { describe, expect, it } from "vitest";
import { selectTakeCommand, upsertCommand, type EditCommand } from "./gestures";
import type { MidiNote, MidiRegion } from "./model";
import { editUndoEntry, recordingRunner, type UndoEntry } from "./undo";

const note = (startTicks: number): MidiNote => ({ id: "n", pitch: 60, startTicks, durationTicks: 240, velocity: 100, channel: 0, muted: false });
const at = (startTicks: number, more: Partial<MidiRegion> = {}): MidiRegion => ({
  id: "r",
  trackId: "1",
  startTicks: 0,
  endTicks: 3840,
  offsetTicks: 0,
  loopLengthTicks: null,
  muted: false,
  notes: [note(startTicks)],
  controllers: [],
  takeCount: 2,
  activeTake: 0,
  realTimeProperties: null,
  hasPlaybackMidi: false,
  ...more,
});

/** A history as the page's keeps it: steps of one coalescing key in a row become one step
    that undoes to before the first and redoes to after the last. */
function history() {
  const steps: UndoEntry[] = [];
  return {
    steps,
    push(entry: UndoEntry) {
      const last = steps[steps.length - 1];
      if (last && entry.coalesceKey && last.coalesceKey === entry.coalesceKey) steps[steps.length - 1] = { ...entry, undo: last.undo, bytes: last.bytes + entry.bytes };
      else steps.push(entry);
    },
  };
}

describe("undo steps of edits", () => {
  it("an edit made while the one before is out is recorded from what that one's answer shows", async () => {
    // The editor shows the native answer once it arrives; the first answer is held back.
    let shown = at(0);
    let answerFirst = () => {};
    const sent: EditCommand[] = [];
    const send = (command: EditCommand) => {
      sent.push(command);
      const answer = at(sent.length === 1 ? 240 : 480);
      const arrive = () => {
        shown = answer;
        return answer;
      };
      return sent.length === 1 ? new Promise<MidiRegion>((resolve) => (answerFirst = () => resolve(arrive()))) : Promise.resolve(arrive());
    };
    const steps = history();
    const run = recordingRunner(send, () => shown, () => steps);

    const first = run(upsertCommand(at(0), [note(240)], "Quantize"));
    const second = run(upsertCommand(at(240), [note(480)], "Delete note"));
    await Promise.resolve();
    expect(sent.length).toBe(1);
    answerFirst();
    await Promise.all([first, second]);

    // Undoing the second brings back the first's answer, not the notes before both.
    expect(steps.steps.map((step) => step.label)).toEqual(["Quantize", "Delete note"]);
    await steps.steps[1].undo();
    expect(((sent[sent.length - 1].payload.midiNotes as { startTicks: number }[])[0]).startTicks).toBe(240);
  });

  it("undo sends the list before, redo the list the native side answered", async () => {
    const sent: EditCommand[] = [];
    const entry = editUndoEntry(upsertCommand(at(0), [note(240)], "Move note"), at(0), at(240), async (c) => sent.push(c));
    await entry.undo();
    await entry.redo();
    expect(sent.map((c) => [c.op, (c.payload.midiNotes as { startTicks: number }[])[0].startTicks])).toEqual([
      ["setNotes", 0],
      ["setNotes", 240],
    ]);
    expect(entry.bytes).toBeGreaterThan(0);
  });

  it("arrow nudges coalesce into one step back to before the first", async () => {
    const sent: EditCommand[] = [];
    const h = history();
    const run = async (c: EditCommand) => sent.push(c);
    for (let i = 0; i < 3; ++i) h.push(editUndoEntry({ ...upsertCommand(at(i * 240), [note((i + 1) * 240)], "Move notes"), coalesceKey: "nudge:r" }, at(i * 240), at((i + 1) * 240), run));
    h.push(editUndoEntry(upsertCommand(at(720), [note(0)], "Move note"), at(720), at(0), run));
    expect(h.steps).toHaveLength(2);
    await h.steps[0].undo();
    await h.steps[0].redo();
    expect(sent.map((c) => (c.payload.midiNotes as { startTicks: number }[])[0].startTicks)).toEqual([0, 720]);
  });

  it("a take choice undoes by choosing the take before", async () => {
    const sent: EditCommand[] = [];
    const entry = editUndoEntry(selectTakeCommand(at(0), 1), at(0, { activeTake: 0 }), at(0, { activeTake: 1 }), async (c) => sent.push(c));
    await entry.undo();
    expect(sent.map((c) => [c.op, c.payload])).toEqual([["selectTake", { takeIndex: 0 }]]);
  });
});
