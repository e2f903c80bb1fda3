import type { AppContext } from "../app/context";
import { MESSAGE_TYPE_LABELS, MESSAGE_TYPES, optionsOf, withTypeToggled, type MidiRecordOptions } from "./midiRecordOptions";

/** "MIDI record options": merge or replace, how a merge releases touched controllers, wait
    for the first note, and which message types are recorded. Each change is sent at once. */
export function MidiRecordOptionsPopover({ context, onClose }: { context: AppContext; onClose: () => void }) {
  const options = optionsOf((context.store.transport.value as Record<string, unknown> | null)?.midiRecord);
  const send = (next: MidiRecordOptions) => void context.act("transport", () => context.bridge.call("recording.setMidiRecordSettings", { ...next }));

  return (
    <div class="midi-record-options popover" role="dialog" aria-label="MIDI record options" onKeyDown={(event) => event.key === "Escape" && onClose()}>
      <fieldset>
        <legend>Recording over existing MIDI</legend>
        <label>
          <input type="radio" name="midi-merge" checked={!options.merge} onChange={() => send({ ...options, merge: false })} /> Replace
        </label>
        <label>
          <input type="radio" name="midi-merge" checked={options.merge} onChange={() => send({ ...options, merge: true })} /> Merge
        </label>
      </fieldset>
      <label class="setting">
        <span>Release</span>
        <select
          aria-label="Merge release mode"
          value={options.mergeReleaseMode}
          disabled={!options.merge}
          onChange={(e) => send({ ...options, mergeReleaseMode: (e.currentTarget as HTMLSelectElement).value as MidiRecordOptions["mergeReleaseMode"] })}
        >
          <option value="latch">Latch</option>
          <option value="latchUntilNextEvent">Latch until next event</option>
          <option value="touch">Touch</option>
        </select>
      </label>
      <label class="setting">
        <input type="checkbox" aria-label="Wait for note" checked={options.waitForNote} onChange={() => send({ ...options, waitForNote: !options.waitForNote })} />
        <span>Wait for the first note</span>
      </label>
      <label class="setting">
        <span>Record</span>
        <select
          aria-label="Input filter"
          value={options.inputFilter.mode}
          onChange={(e) => send({ ...options, inputFilter: { ...options.inputFilter, mode: (e.currentTarget as HTMLSelectElement).value as MidiRecordOptions["inputFilter"]["mode"] } })}
        >
          <option value="all">All messages</option>
          <option value="only">Only the types below</option>
          <option value="allExcept">All but the types below</option>
        </select>
      </label>
      <fieldset disabled={options.inputFilter.mode === "all"}>
        <legend>Message types</legend>
        {MESSAGE_TYPES.map((type) => (
          <label key={type}>
            <input type="checkbox" checked={options.inputFilter.types.includes(type)} onChange={() => send(withTypeToggled(options, type))} /> {MESSAGE_TYPE_LABELS[type]}
          </label>
        ))}
      </fieldset>
      <div class="dialog-buttons">
        <button type="button" onClick={onClose}>
          Done
        </button>
      </div>
    </div>
  );
}
