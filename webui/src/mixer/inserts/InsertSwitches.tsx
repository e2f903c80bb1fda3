import type { Strip } from "../strips";
import type { Insert } from "./insertModel";
import type { InsertsState } from "./insertsState";

/** An insert's Bypass switch and, when its plug-in takes one, its key-input select. */
export function InsertSwitches(props: { insert: Insert; owner: string; strips: Strip[]; inserts: InsertsState; change: (action: () => Promise<unknown>) => unknown }) {
  const { insert, owner, strips, inserts, change } = props;
  return (
    <div class="panel-switches">
      <button
        type="button"
        role="switch"
        aria-checked={insert.bypassed}
        aria-label={`Bypass ${owner}`}
        class={insert.bypassed ? "active" : ""}
        onClick={() => void change(() => inserts.steps.setBypass(insert, !insert.bypassed))}
      >
        Bypass
      </button>
      {insert.supportsKeyInput && (
        <label>
          Key input
          <select
            aria-label={`Key input of ${owner}`}
            value={insert.keyInputTrackId ?? ""}
            onChange={(event) => {
              const value = (event.currentTarget as HTMLSelectElement).value;
              void change(() => inserts.api.setKeyInput(insert.id, value === "" ? null : value));
            }}
          >
            <option value="">None</option>
            {strips
              .filter((s) => s.kind === "track" && s.id !== insert.trackId)
              .map((s) => (
                <option key={s.id} value={s.id}>
                  {s.name}
                </option>
              ))}
          </select>
        </label>
      )}
    </div>
  );
}

/** The "Automate" box of one parameter. */
export function AutomateBox({ label, on, onChange }: { label: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <label class="automate">
      <input type="checkbox" aria-label={`Automate ${label}`} checked={on} onChange={(event) => onChange((event.currentTarget as HTMLInputElement).checked)} />
      Automate
    </label>
  );
}
