import { selectTakeCommand, setControllersCommand, setNotesCommand, type EditCommand } from "./gestures";
import type { MidiRegion } from "./model";

/** An undo step that carries its own inverse, in the form the page's undo history takes:
    undo and redo each restore one region's whole note or controller list. */
export interface UndoEntry {
  label: string;
  undo: () => Promise<void>;
  redo: () => Promise<void>;
  /** Steps of one key that follow each other closely become one (arrow nudges). */
  coalesceKey?: string;
  /** What the step keeps, for the history's memory bound. */
  bytes: number;
}

export interface UndoSink {
  push(entry: UndoEntry): void;
}

/** About what one note and one controller event hold in a step (their bridge text is
    about this long). */
const NOTE_BYTES = 120;
const CONTROLLER_BYTES = 80;

/** Runs a command without recording it (undo and redo themselves). */
export type RunUnrecorded = (command: EditCommand) => Promise<unknown>;

/** Runs edits and records each one the native side answered as an undo step: `send` runs a
    command and resolves with the region as the native side now has it (null when there is
    none), `shown` is the region the editor shows before the command, `sink` the history
    (null while there is none). The steps' own undo and redo run unrecorded. Edits run one
    after another: an edit made while the one before is still out reads the region it
    changes only once that answer shows, or its undo would bring back the older notes. */
export function recordingRunner(
  send: (command: EditCommand) => Promise<MidiRegion | null>,
  shown: (regionId: string) => MidiRegion | null,
  sink: () => UndoSink | null,
) {
  let previous: Promise<unknown> = Promise.resolve();
  const runNow = async (command: EditCommand, record: boolean): Promise<MidiRegion | null> => {
    const before = shown(command.regionId);
    const after = await send(command);
    const history = record ? sink() : null;
    if (history && before && after) history.push(editUndoEntry(command, before, after, (c) => run(c, false)));
    return after;
  };
  const run = (command: EditCommand, record = true): Promise<MidiRegion | null> => {
    const next = previous.then(() => runNow(command, record));
    previous = next.catch(() => undefined);
    return next;
  };
  return run;
}

/** The undo step of one edit: the region's list before it and as the native side answered
    after it. Undo sends the list before ("regions.setMidiNotes" or
    "regions.setMidiControllers"); redo the list after. A refused restore rejects, so the
    history can say so and keep its stacks. */
export function editUndoEntry(command: EditCommand, before: MidiRegion, after: MidiRegion, run: RunUnrecorded): UndoEntry {
  const restore = (region: MidiRegion) => async () => {
    const target = { id: command.regionId };
    await run(
      command.list === "take"
        ? selectTakeCommand(region, region.activeTake)
        : command.list === "notes"
          ? setNotesCommand(target, region.notes, command.label)
          : setControllersCommand(target, region.controllers, command.label),
    );
  };
  // An estimate from the counts: writing both lists out to measure them would cost as much
  // as the edit itself in a large region.
  const kept =
    command.list === "take"
      ? 64
      : command.list === "notes"
        ? (before.notes.length + after.notes.length) * NOTE_BYTES
        : (before.controllers.length + after.controllers.length) * CONTROLLER_BYTES;
  return {
    label: command.label,
    undo: restore(before),
    redo: restore(after),
    ...(command.coalesceKey ? { coalesceKey: command.coalesceKey } : {}),
    bytes: kept,
  };
}
