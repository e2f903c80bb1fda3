import { useComputed, type ReadonlySignal } from "@preact/signals";
import { isTextEntry } from "../keyboard";
import type { EditorActions } from "./editorActions";
import type { EditorState } from "./editorState";
import { EventList } from "./EventList";
import { EventOperations } from "./EventOperations";
import { MidiLanes } from "./MidiLanes";
import { MidiRuler } from "./MidiRuler";
import { MidiToolbar, type ToolbarSlots } from "./MidiToolbar";
import { PianoKeys } from "./PianoKeys";
import { PianoRoll } from "./PianoRoll";
import { noteKey } from "./rollGeometry";
import "./midi.css";

export type DockedTool = "eventOperations" | "eventList" | null;

/** The MIDI editor: toolbar, keys, ruler, notes, lanes and the status line, with a docked
    tool beside them. The same component runs in the main window's bottom panel and in its
    own window; only the editor state's host differs. */
export function MidiEditor(props: {
  editor: EditorState;
  actions: EditorActions;
  slots: ToolbarSlots;
  playheadTicks: ReadonlySignal<number | null>;
  docked: DockedTool;
  closeDocked: () => void;
  emptyText?: string;
}) {
  const { editor, actions } = props;
  // The frame reads only whether there are regions and whose keys show: an edit of notes
  // redraws the parts that draw notes, not the whole editor.
  const empty = useComputed(() => editor.regions.value.length === 0).value;
  const targetTrackId = useComputed(() => {
    const regions = editor.regions.value;
    return (regions.find((r) => r.id === editor.targetRegionId.value) ?? regions[0])?.trackId ?? null;
  }).value;

  return (
    <section class="midi-editor" role="region" aria-label="MIDI editor" onKeyDown={(e) => onEditorKey(e, editor, actions)}>
      <MidiToolbar editor={editor} actions={actions} slots={props.slots} />
      {empty ? (
        <p class="placeholder midi-empty">{props.emptyText ?? "Double-click a MIDI region, or choose Edit > Open in MIDI Editor, to edit its notes here."}</p>
      ) : (
        <div class="midi-work">
          <div class="midi-grid">
            <div class="midi-corner" />
            <MidiRuler editor={editor} playheadTicks={props.playheadTicks} />
            <PianoKeys editor={editor} trackId={targetTrackId} />
            <PianoRoll editor={editor} actions={actions} playheadTicks={props.playheadTicks} />
            <MidiLanes editor={editor} actions={actions} />
          </div>
          {props.docked && (
            <aside class="midi-drawer" aria-label={props.docked === "eventList" ? "MIDI event list" : "Event operations"}>
              <div class="drawer-bar">
                <h3>{props.docked === "eventList" ? "Event list" : "Event operations"}</h3>
                <button type="button" aria-label="Close the tool" onClick={props.closeDocked}>
                  ×
                </button>
              </div>
              {props.docked === "eventList" ? <EventList editor={editor} actions={actions} /> : <EventOperations editor={editor} actions={actions} />}
            </aside>
          )}
        </div>
      )}
      <p class={`midi-status${editor.status.value ? " error" : ""}`} role="status" aria-live="polite">
        {editor.status.value}
      </p>
    </section>
  );
}

/** The editor's keys while focus is in it (never in a text field). */
function onEditorKey(event: KeyboardEvent, editor: EditorState, actions: EditorActions) {
  if (isTextEntry(event.target) || event.altKey) return;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  const ctrl = event.ctrlKey || event.metaKey;
  const run = (action: () => unknown) => {
    event.preventDefault();
    event.stopPropagation();
    void action();
  };

  if (ctrl) {
    if (key === "a") run(actions.selectAll);
    else if (key === "d") run(actions.duplicate);
    return;
  }
  switch (key) {
    case "Delete":
    case "Backspace":
      if (editor.selectedControllers.value.size > 0) return run(() => deleteSelectedPoints(editor, actions));
      return run(actions.deleteSelected);
    case "ArrowLeft":
    case "ArrowRight": {
      const steps = key === "ArrowLeft" ? -1 : 1;
      return run(() => (event.shiftKey ? actions.lengthen(steps) : actions.nudge(steps, 0)));
    }
    case "ArrowUp":
    case "ArrowDown":
      return run(() => actions.nudge(0, (key === "ArrowUp" ? 1 : -1) * (event.shiftKey ? 12 : 1)));
    case "q":
      return run(actions.quantize);
    case "Escape":
      return run(() => {
        editor.selected.value = new Set();
        editor.selectedControllers.value = new Set();
      });
  }
}

async function deleteSelectedPoints(editor: EditorState, actions: EditorActions) {
  const keys = editor.selectedControllers.value;
  editor.selectedControllers.value = new Set();
  for (const region of editor.regions.value) {
    const kept = region.controllers.filter((c) => !keys.has(noteKey(region.id, c.id)));
    if (kept.length !== region.controllers.length) await actions.setControllers(region, kept, "Delete controller points");
  }
}
