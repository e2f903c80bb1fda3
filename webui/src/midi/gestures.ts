import { moveNotes } from "./eventOperations";
import { floorToGrid, snapToGrid } from "./grid";
import { controllerToBridge, newMidiId, noteToBridge, withNotesPutIn, type MidiController, type MidiNote, type MidiRegion } from "./model";
import { inLane, type LaneKind } from "./rollGeometry";

/** The edits a MIDI region takes, each one native command (see bridge/midiApi.ts). */
export type EditOp = "upsertNotes" | "deleteNotes" | "setNotes" | "setControllers" | "selectTake";

/** What one editor gesture sends: one command for one region, the region's notes or
    controller events as the editor draws them until the reply, and the undo label. It is
    plain data, so a window can hand it to the main page to run. */
export interface EditCommand {
  regionId: string;
  op: EditOp;
  /** The command's content: "midiNotes", "noteKeys", "midiControllers" or "takeIndex". */
  payload: Record<string, unknown>;
  /** What the command changes: the notes, the controller events, or which take is current
      (which changes both). */
  list: "notes" | "controllers" | "take";
  /** The list after the edit, as the editor expects it back. */
  expected: MidiNote[] | MidiController[];
  label: string;
  /** Edits of one key in quick succession make one undo step (arrow nudges). */
  coalesceKey?: string;
}

/** The notes of a region with some replaced (by id) and some added. */
/** Changed or new notes of one region: one "regions.upsertMidiNotes" naming each by id. */
export function upsertCommand(region: MidiRegion, changed: readonly MidiNote[], label: string): EditCommand {
  return {
    regionId: region.id,
    op: "upsertNotes",
    payload: { midiNotes: changed.map(noteToBridge) },
    list: "notes",
    expected: withNotesPutIn(region.notes, changed),
    label,
  };
}

/** Removes notes by id. */
export function deleteCommand(region: MidiRegion, ids: readonly string[], label = "Delete notes"): EditCommand {
  const doomed = new Set(ids);
  return {
    regionId: region.id,
    op: "deleteNotes",
    payload: { noteKeys: ids.map((id) => ({ id })) },
    list: "notes",
    expected: region.notes.filter((n) => !doomed.has(n.id)),
    label,
  };
}

/** The whole note list of a region (undo and redo). */
export function setNotesCommand(region: Pick<MidiRegion, "id">, notes: readonly MidiNote[], label: string): EditCommand {
  return {
    regionId: region.id,
    op: "setNotes",
    payload: { midiNotes: notes.map(noteToBridge) },
    list: "notes",
    expected: [...notes],
    label,
  };
}

/** Makes another take of a region current. */
export function selectTakeCommand(region: Pick<MidiRegion, "id" | "notes">, takeIndex: number): EditCommand {
  return {
    regionId: region.id,
    op: "selectTake",
    payload: { takeIndex },
    list: "take",
    expected: [...region.notes],
    label: "Choose take",
  };
}

/** The whole controller list of a region: every controller edit sends it all. */
export function setControllersCommand(region: Pick<MidiRegion, "id">, controllers: readonly MidiController[], label: string): EditCommand {
  return {
    regionId: region.id,
    op: "setControllers",
    payload: { midiControllers: controllers.map(controllerToBridge) },
    list: "controllers",
    expected: [...controllers],
    label,
  };
}

//==============================================================================
// The arithmetic of the gestures, in content ticks.

/** A note drawn where the pointer went down: its start on the grid line at or before the
    pointer (or the pointer itself without snapping), the length last used. */
export function drawnNote(pitch: number, contentTicks: number, step: number | null, lengthTicks: number, velocity: number, origin = 0, id = newMidiId()): MidiNote {
  return { id, pitch, startTicks: floorToGrid(contentTicks, step, origin), durationTicks: lengthTicks, velocity, channel: 0, muted: false };
}

/** Notes dragged by `dxTicks` and `dPitch` from where the drag took `anchor`: the anchor's
    start lands on the grid, the others keep their distance to it, and no start goes before
    `minStart` (the start of the region's content). */
export function draggedNotes(notes: readonly MidiNote[], anchor: MidiNote, dxTicks: number, dPitch: number, step: number | null, minStart: number, origin = 0): MidiNote[] {
  const target = snapToGrid(anchor.startTicks + dxTicks, step, origin);
  return moveNotes(notes, target - anchor.startTicks, dPitch, minStart);
}

/** A note whose right end was dragged to `endTicks`: the end on the grid, never shorter than
    one grid step (or one tick without a grid). */
export function resizedNote(note: MidiNote, endTicks: number, step: number | null, origin = 0): MidiNote {
  const end = snapToGrid(endTicks, step, origin);
  return { ...note, durationTicks: Math.max(step ?? 1, end - note.startTicks) };
}

/** Velocities after dragging the bar of `target` to `value`: alone it takes the value; in a
    selection every note moves by the same amount (kept within 1..127). */
export function draggedVelocities(notes: readonly MidiNote[], target: MidiNote, value: number): MidiNote[] {
  const delta = Math.round(value) - target.velocity;
  return notes.map((n) => ({ ...n, velocity: Math.min(127, Math.max(1, n.id === target.id && notes.length === 1 ? Math.round(value) : n.velocity + delta)) }));
}

/** A pencil stroke over a controller lane: one event per grid step (per 1/16 without a grid)
    from `fromTicks` to `toTicks`, each with the value the stroke had there. The lane's events
    inside the stroke's span are replaced; everything else stays. */
export function strokeControllers(
  controllers: readonly MidiController[],
  lane: LaneKind,
  points: readonly { ticks: number; value: number }[],
  step: number | null,
  newId: () => string = () => newMidiId(),
): MidiController[] {
  if (points.length === 0 || lane.kind === "velocity") return [...controllers];
  const sorted = [...points].sort((a, b) => a.ticks - b.ticks);
  const stride = step ?? 240;
  const from = floorToGrid(sorted[0].ticks, stride);
  const to = sorted[sorted.length - 1].ticks;
  const valueAt = (t: number) => {
    // The stroke's value at t: the line between the two points around it.
    let i = 0;
    while (i < sorted.length - 1 && sorted[i + 1].ticks < t) ++i;
    const a = sorted[i];
    const b = sorted[Math.min(i + 1, sorted.length - 1)];
    if (b.ticks === a.ticks) return a.value;
    const f = Math.min(1, Math.max(0, (t - a.ticks) / (b.ticks - a.ticks)));
    return Math.round(a.value + (b.value - a.value) * f);
  };
  const kept = controllers.filter((c) => !(inLane(lane, c) && c.ticks >= from && c.ticks <= to));
  const drawn: MidiController[] = [];
  for (let t = from; t <= to + 1e-9; t += stride) {
    const base = { id: newId(), value: valueAt(t), ticks: Math.max(0, t), channel: 0 };
    drawn.push(lane.kind === "cc" ? { ...base, type: "cc", controller: lane.controller } : { ...base, type: lane.kind });
  }
  return [...kept, ...drawn].sort((a, b) => a.ticks - b.ticks);
}

/** Controller events moved by ticks and value, kept at or after tick 0 and within the lane. */
export function movedControllers(controllers: readonly MidiController[], ids: ReadonlySet<string>, dTicks: number, dValue: number, range: { min: number; max: number }): MidiController[] {
  return controllers
    .map((c) => (ids.has(c.id) ? { ...c, ticks: Math.max(0, c.ticks + dTicks), value: Math.min(range.max, Math.max(range.min, c.value + dValue)) } : c))
    .sort((a, b) => a.ticks - b.ticks);
}

/** Copies of notes placed right after the last of them ends (the duplicate command), with new ids. */
export function duplicatedNotes(notes: readonly MidiNote[], newId: () => string = () => newMidiId()): MidiNote[] {
  if (notes.length === 0) return [];
  const start = Math.min(...notes.map((n) => n.startTicks));
  const end = Math.max(...notes.map((n) => n.startTicks + n.durationTicks));
  return notes.map((n) => ({ ...n, id: newId(), startTicks: n.startTicks + (end - start) }));
}
