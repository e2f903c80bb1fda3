import { useComputed, useSignal } from "@preact/signals";
import type { EditorActions } from "./editorActions";
import type { EditorState } from "./editorState";
import { editedRow, eventRows, rowCells, rowTypeText, type CellKey, type EventRow } from "./eventRows";
import { newMidiId, type MidiNote } from "./model";
import { noteKey } from "./rollGeometry";
import { tooltip } from "../ui/Tooltip";

const ROW_HEIGHT = 26;
const VISIBLE_ROWS = 14;
const COLUMNS: { key: CellKey | "type"; label: string }[] = [
  { key: "position", label: "Position" },
  { key: "type", label: "Type" },
  { key: "pitch", label: "Pitch or controller" },
  { key: "value", label: "Velocity or value" },
  { key: "length", label: "Length (ticks)" },
  { key: "channel", label: "Channel" },
];

/** The notes and controller events of the shown regions as a table: cells edit in place,
    rows can be deleted, and a note can be inserted at the first selected note or the start
    of the region. Only the rows in view are made. */
export function EventList({ editor, actions }: { editor: EditorState; actions: EditorActions }) {
  const rows = useComputed(() => eventRows(editor.regions.value));
  const scrollTop = useSignal(0);
  const first = Math.max(0, Math.floor(scrollTop.value / ROW_HEIGHT) - 4);
  const shown = rows.value.slice(first, first + VISIBLE_ROWS + 8);
  const map = editor.tempoMap.value;

  const commit = (row: EventRow, cell: CellKey, text: string) => {
    const edited = editedRow(row, cell, text, map);
    if (!edited) {
      editor.status.value = "That value doesn't fit this cell.";
      return;
    }
    if (edited.kind === "note") void actions.change(edited.region, [edited.note], "Edit note");
    else if (row.kind === "controller") {
      const controllers = row.region.controllers.map((c) => (c.id === row.event.id && edited.kind === "controller" ? edited.event : c));
      void actions.setControllers(row.region, controllers, "Edit controller event");
    }
  };

  const remove = (row: EventRow) => {
    if (row.kind === "note") void actions.erase(row.region, [row.note]);
    else void actions.setControllers(row.region, row.region.controllers.filter((c) => c.id !== row.event.id), "Delete controller event");
  };

  const insert = () => {
    const chosen = editor.selection.value[0];
    const region = chosen?.region ?? editor.regions.value[0];
    if (!region) return;
    const at = chosen?.notes[0];
    const note: MidiNote = at
      ? { ...at, id: newMidiId(), startTicks: at.startTicks + at.durationTicks }
      : { id: newMidiId(), pitch: 60, startTicks: region.loopLengthTicks !== null ? 0 : region.offsetTicks, durationTicks: editor.lastLength.value, velocity: 100, channel: 0, muted: false };
    editor.selected.value = new Set([noteKey(region.id, note.id)]);
    void actions.change(region, [note], "Insert note");
  };

  return (
    <div class="event-list">
      <div class="event-list-bar">
        <button type="button" onClick={insert} aria-disabled={editor.regions.value.length === 0}>
          Insert note
        </button>
        <span class="muted">{rows.value.length === 1 ? "1 event" : `${rows.value.length} events`}</span>
      </div>
      <div class="event-table-scroll" style={{ height: `${ROW_HEIGHT * VISIBLE_ROWS + ROW_HEIGHT}px` }} onScroll={(e) => (scrollTop.value = (e.currentTarget as HTMLElement).scrollTop)}>
        <div role="table" aria-label="MIDI events" aria-rowcount={rows.value.length + 1} class="event-table" style={{ height: `${(rows.value.length + 1) * ROW_HEIGHT}px` }}>
          <div role="row" class="event-row header" aria-rowindex={1}>
            {COLUMNS.map((c) => (
              <span role="columnheader">{c.label}</span>
            ))}
            <span role="columnheader">
              <span class="visually-hidden">Delete</span>
            </span>
          </div>
          {shown.map((row, i) => {
            const index = first + i;
            const cells = rowCells(row, map);
            const id = row.kind === "note" ? row.note.id : row.event.id;
            const describe = `${rowTypeText(row)} at ${cells.position}`;
            const selected = row.kind === "note" && editor.selected.value.has(noteKey(row.region.id, row.note.id));
            return (
              <div
                role="row"
                key={`${row.region.id}/${id}`}
                aria-rowindex={index + 2}
                aria-selected={selected}
                class={`event-row${selected ? " selected" : ""}`}
                style={{ top: `${(index + 1) * ROW_HEIGHT}px` }}
              >
                <Cell row={row} cell="position" text={cells.position} label={`Position of ${describe}`} onCommit={commit} />
                <span role="cell">{rowTypeText(row)}</span>
                <Cell row={row} cell="pitch" text={cells.pitch} label={`Pitch or controller of ${describe}`} onCommit={commit} readOnly={cells.pitch === ""} />
                <Cell row={row} cell="value" text={cells.value} label={`${row.kind === "note" ? "Velocity" : "Value"} of ${describe}`} onCommit={commit} />
                <Cell row={row} cell="length" text={cells.length} label={`Length of ${describe}`} onCommit={commit} readOnly={row.kind !== "note"} />
                <Cell row={row} cell="channel" text={cells.channel} label={`Channel of ${describe}`} onCommit={commit} />
                <span role="cell">
                  <button type="button" class="small" aria-label={`Delete ${describe}`} {...tooltip("Delete this event")} onClick={() => remove(row)}>
                    ×
                  </button>
                </span>
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}

function Cell(props: { row: EventRow; cell: CellKey; text: string; label: string; readOnly?: boolean; onCommit: (row: EventRow, cell: CellKey, text: string) => void }) {
  return (
    <span role="cell">
      <input
        type="text"
        aria-label={props.label}
        value={props.text}
        readOnly={props.readOnly}
        onKeyDown={(e) => {
          if (e.key === "Enter") (e.currentTarget as HTMLInputElement).blur();
          if (e.key === "Escape") {
            (e.currentTarget as HTMLInputElement).value = props.text;
            (e.currentTarget as HTMLInputElement).blur();
          }
        }}
        onBlur={(e) => {
          const input = e.currentTarget as HTMLInputElement;
          if (!props.readOnly && input.value !== props.text) props.onCommit(props.row, props.cell, input.value);
        }}
      />
    </span>
  );
}
