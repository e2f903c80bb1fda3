import { useSignal } from "@preact/signals";
import type { EditorActions, EventOperation } from "./editorActions";
import type { EditorState } from "./editorState";
import { GRID_VALUES, gridLabel, gridStepTicks, type GridValue } from "./grid";

/** The event operations on the selection (every shown note when none is selected): each
    "Apply" sends one edit per region. */
export function EventOperations({ editor, actions }: { editor: EditorState; actions: EditorActions }) {
  const grid = useSignal<GridValue>(editor.grid.peek() === "off" ? "1/16" : editor.grid.peek());
  const strength = useSignal(100);
  const swing = useSignal(0);
  const starts = useSignal(true);
  const ends = useSignal(false);
  const semitones = useSignal(12);
  const velocityKind = useSignal<"set" | "add" | "scale" | "random">("set");
  const velocityAmount = useSignal(100);
  const lengthKind = useSignal<"set" | "scale" | "legato">("set");
  const lengthAmount = useSignal(240);
  const channel = useSignal(1);

  const count = editor.selection.value.reduce((n, s) => n + s.notes.length, 0);
  const scope = count > 0 ? `${count} selected ${count === 1 ? "note" : "notes"}` : "all notes shown";
  const apply = (operation: EventOperation) => void actions.apply(operation);
  const number = (value: string, fallback: number) => (Number.isFinite(Number(value)) && value.trim() !== "" ? Number(value) : fallback);

  return (
    <div class="event-operations" role="group" aria-label="Event operations">
      <p class="muted">Applies to {scope}.</p>
      <fieldset>
        <legend>Quantise</legend>
        <label class="setting">
          <span>Grid</span>
          <select aria-label="Quantise grid" value={grid.value} onChange={(e) => (grid.value = (e.currentTarget as HTMLSelectElement).value as GridValue)}>
            {GRID_VALUES.filter((g) => g !== "off").map((g) => (
              <option value={g}>{gridLabel(g)}</option>
            ))}
          </select>
        </label>
        <label class="setting">
          <span>Strength</span>
          <input type="number" min={0} max={100} aria-label="Quantise strength in %" value={strength.value} onInput={(e) => (strength.value = number((e.currentTarget as HTMLInputElement).value, 100))} />
          <span class="unit">%</span>
        </label>
        <label class="setting">
          <span>Swing</span>
          <input type="number" min={0} max={100} aria-label="Swing in %" value={swing.value} onInput={(e) => (swing.value = number((e.currentTarget as HTMLInputElement).value, 0))} />
          <span class="unit">%</span>
        </label>
        <label class="check">
          <input type="checkbox" checked={starts.value} onChange={(e) => (starts.value = (e.currentTarget as HTMLInputElement).checked)} /> Starts
        </label>
        <label class="check">
          <input type="checkbox" checked={ends.value} onChange={(e) => (ends.value = (e.currentTarget as HTMLInputElement).checked)} /> Ends
        </label>
        <button
          type="button"
          aria-disabled={!starts.value && !ends.value}
          onClick={() =>
            (starts.value || ends.value) &&
            apply({ kind: "quantize", gridTicks: gridStepTicks(grid.value)!, strength: strength.value, swing: swing.value, starts: starts.value, ends: ends.value })
          }
        >
          Apply quantise
        </button>
      </fieldset>
      <fieldset>
        <legend>Transpose</legend>
        <label class="setting">
          <span>Semitones</span>
          <input type="number" min={-127} max={127} aria-label="Transpose selection in semitones" value={semitones.value} onInput={(e) => (semitones.value = number((e.currentTarget as HTMLInputElement).value, 0))} />
        </label>
        <button type="button" onClick={() => apply({ kind: "transpose", semitones: semitones.value })}>
          Apply transpose
        </button>
      </fieldset>
      <fieldset>
        <legend>Velocity</legend>
        <select aria-label="Velocity change" value={velocityKind.value} onChange={(e) => (velocityKind.value = (e.currentTarget as HTMLSelectElement).value as typeof velocityKind.value)}>
          <option value="set">Set to</option>
          <option value="add">Add</option>
          <option value="scale">Scale by %</option>
          <option value="random">Random ±</option>
        </select>
        <input type="number" aria-label="Velocity amount" value={velocityAmount.value} onInput={(e) => (velocityAmount.value = number((e.currentTarget as HTMLInputElement).value, 0))} />
        <button
          type="button"
          onClick={() => {
            const a = velocityAmount.value;
            const op =
              velocityKind.value === "set" ? { kind: "set" as const, value: a } : velocityKind.value === "add" ? { kind: "add" as const, amount: a } : velocityKind.value === "scale" ? { kind: "scale" as const, percent: a } : { kind: "random" as const, range: a };
            apply({ kind: "velocity", op });
          }}
        >
          Apply velocity
        </button>
      </fieldset>
      <fieldset>
        <legend>Length</legend>
        <select aria-label="Length change" value={lengthKind.value} onChange={(e) => (lengthKind.value = (e.currentTarget as HTMLSelectElement).value as typeof lengthKind.value)}>
          <option value="set">Set to ticks</option>
          <option value="scale">Scale by %</option>
          <option value="legato">Legato</option>
        </select>
        {lengthKind.value !== "legato" && (
          <input type="number" aria-label="Length amount" value={lengthAmount.value} onInput={(e) => (lengthAmount.value = number((e.currentTarget as HTMLInputElement).value, 240))} />
        )}
        <button
          type="button"
          onClick={() =>
            apply({ kind: "length", op: lengthKind.value === "legato" ? { kind: "legato" } : lengthKind.value === "set" ? { kind: "set", ticks: lengthAmount.value } : { kind: "scale", percent: lengthAmount.value } })
          }
        >
          Apply length
        </button>
      </fieldset>
      <fieldset>
        <legend>MIDI channel</legend>
        <select aria-label="MIDI channel" value={String(channel.value)} onChange={(e) => (channel.value = Number((e.currentTarget as HTMLSelectElement).value))}>
          {Array.from({ length: 16 }, (_, i) => (
            <option value={String(i + 1)}>{i + 1}</option>
          ))}
        </select>
        <button type="button" onClick={() => apply({ kind: "channel", channel: channel.value - 1 })}>
          Apply channel
        </button>
      </fieldset>
    </div>
  );
}
