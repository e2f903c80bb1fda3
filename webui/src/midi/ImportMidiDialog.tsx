import { useState } from "preact/hooks";
import type { AppContext } from "../app/context";
import { planFor, pendingImport, runImport, MIDI_IMPORT } from "./midiImport";
import { planSummary } from "./importPlan";

/** The MIDI file about to be imported: its tracks, notes, tempo and time signature, and
    whether the session takes the file's tempo and time signature. */
export function ImportMidiDialog({ context }: { context: AppContext }) {
  const pending = pendingImport.value;
  const [busy, setBusy] = useState(false);
  if (!pending) return null;
  const plan = planFor(context, pending);
  const close = () => (pendingImport.value = null);

  return (
    <div class="modal-backdrop">
      <form
        class="dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="import-midi-title"
        onKeyDown={(event) => event.key === "Escape" && !busy && close()}
        onSubmit={async (event) => {
          event.preventDefault();
          setBusy(true);
          const failures = await runImport(context, pending);
          setBusy(false);
          close();
          if (failures.length > 0) context.store.lastError.value = { where: MIDI_IMPORT, message: `${pending.fileName}: ${failures.join("; ")}` };
        }}
      >
        <h2 id="import-midi-title">Import MIDI file</h2>
        <p>
          <strong>{pending.fileName}</strong>
        </p>
        <ul class="import-summary">
          {planSummary(plan).map((line) => (
            <li>{line}</li>
          ))}
        </ul>
        <ul class="import-tracks" aria-label="Tracks to make">
          {plan.tracks.map((track) => (
            <li>
              {track.name}: {track.notes.length} {track.notes.length === 1 ? "note" : "notes"}
            </li>
          ))}
        </ul>
        <label class="check">
          <input
            type="checkbox"
            checked={pending.useFileTempo}
            disabled={plan.tempoBpm === null && plan.timeSignature === null}
            onChange={(event) => (pendingImport.value = { ...pending, useFileTempo: (event.currentTarget as HTMLInputElement).checked })}
          />
          Use the file's tempo and time signature
        </label>
        <div class="dialog-buttons">
          <button type="button" onClick={close} disabled={busy}>
            Cancel
          </button>
          <button type="submit" class="primary" disabled={busy}>
            {busy ? "Importing…" : "Import"}
          </button>
        </div>
      </form>
    </div>
  );
}
