import { useSignal } from "@preact/signals";
import type { EditorActions } from "./editorActions";
import type { EditorState, Tool } from "./editorState";
import { GRID_VALUES, gridLabel, type GridValue } from "./grid";
import { laneKey, laneName, NAMED_CONTROLLERS, type LaneKind } from "./rollGeometry";
import { tooltip } from "../ui/Tooltip";

/** The lanes "Add lane" offers, besides any controller by number. */
const OFFERED_LANES: LaneKind[] = [
  ...Object.keys(NAMED_CONTROLLERS).map((n) => ({ kind: "cc" as const, controller: Number(n) })),
  { kind: "pitchBend" },
  { kind: "channelPressure" },
  { kind: "programChange" },
];

const TOOLS: { tool: Tool; label: string; key: string }[] = [
  { tool: "pointer", label: "Pointer", key: "" },
  { tool: "pencil", label: "Pencil", key: "" },
  { tool: "eraser", label: "Eraser", key: "" },
];

export interface ToolbarSlots {
  /** Opens a tool (event operations or the event list), docked or in its window. */
  openTool: (tool: "eventOperations" | "eventList") => void;
  /** Why "Open in window" is not available, or null when it is. */
  openInWindowUnavailable: string | null;
  /** Null where the editor already has a window of its own. */
  openInWindow: (() => void) | null;
  /** Why undo is not available (no history yet), or null. */
  undoUnavailable: string | null;
  undo: () => void;
  redo: () => void;
}

/** Tools, grid, snap, quantise, takes, lanes and the tools' doors. */
export function MidiToolbar({ editor, actions, slots }: { editor: EditorState; actions: EditorActions; slots: ToolbarSlots }) {
  const ccNumber = useSignal("");
  const regions = editor.regions.value;
  const target = regions.find((r) => r.id === editor.targetRegionId.value) ?? regions[0] ?? null;

  return (
    <div class="midi-toolbar" role="toolbar" aria-label="MIDI editor tools">
      <div class="segmented" role="radiogroup" aria-label="Tool">
        {TOOLS.map(({ tool, label }) => (
          <button
            type="button"
            role="radio"
            aria-checked={editor.tool.value === tool}
            class={editor.tool.value === tool ? "active" : ""}
            onClick={() => (editor.tool.value = tool)}
          >
            {label}
          </button>
        ))}
      </div>
      <label class="setting">
        <span>Grid</span>
        <select aria-label="Grid" value={editor.grid.value} onChange={(e) => (editor.grid.value = (e.currentTarget as HTMLSelectElement).value as GridValue)}>
          {GRID_VALUES.map((g) => (
            <option value={g}>{gridLabel(g)}</option>
          ))}
        </select>
      </label>
      <button type="button" role="switch" aria-checked={editor.snap.value} class={editor.snap.value ? "active" : ""} onClick={() => (editor.snap.value = !editor.snap.value)}>
        Snap
      </button>
      <button
        type="button"
        aria-keyshortcuts="Q"
        {...tooltip("Quantise the selected notes to the grid, or every note when none is selected (Q)")}
        aria-disabled={editor.gridTicks.value === null}
        onClick={() => void actions.quantize()}
      >
        Quantise
      </button>
      {target && target.takeCount > 1 && (
        <label class="setting">
          <span>Take</span>
          <select
            aria-label="Take"
            value={String(target.activeTake)}
            onChange={(e) => void actions.selectTake(target, Number((e.currentTarget as HTMLSelectElement).value))}
          >
            {Array.from({ length: target.takeCount }, (_, i) => (
              <option value={String(i)}>{`Take ${i + 1} of ${target.takeCount}`}</option>
            ))}
          </select>
        </label>
      )}
      <label class="setting">
        <span>Add lane</span>
        <select
          aria-label="Add lane"
          value=""
          onChange={(e) => {
            const select = e.currentTarget as HTMLSelectElement;
            const chosen = OFFERED_LANES.find((l) => laneKey(l) === select.value);
            if (chosen) editor.addLane(chosen);
            select.value = "";
          }}
        >
          <option value="">Choose…</option>
          {OFFERED_LANES.map((lane) => (
            <option value={laneKey(lane)}>{lane.kind === "cc" ? `${laneName(lane)} (CC ${lane.controller})` : laneName(lane)}</option>
          ))}
        </select>
      </label>
      <label class="setting">
        <span>CC</span>
        <input
          type="number"
          min={0}
          max={127}
          aria-label="Controller number"
          value={ccNumber.value}
          onInput={(e) => (ccNumber.value = (e.currentTarget as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter") return;
            const n = Number(ccNumber.value);
            if (Number.isInteger(n) && n >= 0 && n <= 127) editor.addLane({ kind: "cc", controller: n });
          }}
        />
      </label>
      <button type="button" onClick={() => slots.openTool("eventOperations")}>
        Event operations…
      </button>
      <button type="button" onClick={() => slots.openTool("eventList")}>
        Event list…
      </button>
      {slots.openInWindow && (
        <button
          type="button"
          aria-disabled={slots.openInWindowUnavailable !== null}
          {...tooltip(slots.openInWindowUnavailable ?? "Open the editor in a window of its own")}
          onClick={() => slots.openInWindowUnavailable === null && slots.openInWindow?.()}
        >
          Open in window
        </button>
      )}
      <span class="separator" />
      <button type="button" aria-label="Undo note edit" aria-disabled={slots.undoUnavailable !== null} {...tooltip(slots.undoUnavailable ?? "Undo (Ctrl+Z)")} onClick={() => slots.undoUnavailable === null && slots.undo()}>
        Undo
      </button>
      <button type="button" aria-label="Redo note edit" aria-disabled={slots.undoUnavailable !== null} {...tooltip(slots.undoUnavailable ?? "Redo (Shift+Ctrl+Z)")} onClick={() => slots.undoUnavailable === null && slots.redo()}>
        Redo
      </button>
      <button
        type="button"
        role="switch"
        aria-checked={editor.previewEnabled.value}
        class={editor.previewEnabled.value ? "active" : ""}
        {...tooltip("Hear notes as you click, draw and move them")}
        onClick={() => editor.setPreviewEnabled(!editor.previewEnabled.value)}
      >
        Preview
      </button>
    </div>
  );
}
