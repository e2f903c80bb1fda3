import { formatBarsBeats, parsePosition, type TempoMap } from "../time/timeline";
import { contentTicksOf, timelineTicksOf, type MidiController, type MidiNote, type MidiRegion } from "./model";
import { noteName, parseNoteName } from "./noteNames";
import { laneName } from "./rollGeometry";

/** One row of the event list: a note or a controller event of a shown region. */
export type EventRow =
  | { kind: "note"; region: MidiRegion; note: MidiNote; timelineTicks: number }
  | { kind: "controller"; region: MidiRegion; event: MidiController; timelineTicks: number };

/** Every note and controller event of the regions, in timeline order (notes before
    controllers at the same tick). */
export function eventRows(regions: readonly MidiRegion[]): EventRow[] {
  const rows: EventRow[] = [];
  for (const region of regions) {
    for (const note of region.notes) rows.push({ kind: "note", region, note, timelineTicks: timelineTicksOf(region, note.startTicks) });
    for (const event of region.controllers) rows.push({ kind: "controller", region, event, timelineTicks: timelineTicksOf(region, event.ticks) });
  }
  return rows.sort((a, b) => a.timelineTicks - b.timelineTicks || (a.kind === b.kind ? 0 : a.kind === "note" ? -1 : 1));
}

export function rowTypeText(row: EventRow): string {
  if (row.kind === "note") return "Note";
  const e = row.event;
  return e.type === "cc" ? laneName({ kind: "cc", controller: e.controller ?? 0 }) : e.type === "polyPressure" ? "Poly pressure" : laneName({ kind: e.type });
}

/** The text of each editable cell. */
export function rowCells(row: EventRow, map: TempoMap): { position: string; pitch: string; value: string; length: string; channel: string } {
  const position = formatBarsBeats(map, row.timelineTicks);
  if (row.kind === "note")
    return {
      position,
      pitch: noteName(row.note.pitch),
      value: String(row.note.velocity),
      length: String(Math.round(row.note.durationTicks * 1000) / 1000),
      channel: String(row.note.channel + 1),
    };
  const e = row.event;
  return { position, pitch: e.controller !== undefined ? String(e.controller) : "", value: String(e.value), length: "", channel: String(e.channel + 1) };
}

export type CellKey = "position" | "pitch" | "value" | "length" | "channel";

/** A row with one cell changed as typed, or null when the text does not read. Positions are
    bars:beats:ticks, pitches note names or numbers, lengths ticks, channels 1..16. */
export function editedRow(row: EventRow, cell: CellKey, text: string, map: TempoMap): EventRow | null {
  const integer = (low: number, high: number) => {
    const n = Number(text.trim());
    return Number.isInteger(n) && n >= low && n <= high ? n : null;
  };
  if (cell === "position") {
    const at = parsePosition(map, text, false);
    if (!at) return null;
    const content = contentTicksOf(row.region, at.ticks);
    return row.kind === "note" ? { ...row, note: { ...row.note, startTicks: content }, timelineTicks: at.ticks } : { ...row, event: { ...row.event, ticks: Math.max(0, content) }, timelineTicks: at.ticks };
  }
  if (cell === "channel") {
    const channel = integer(1, 16);
    if (channel === null) return null;
    return row.kind === "note" ? { ...row, note: { ...row.note, channel: channel - 1 } } : { ...row, event: { ...row.event, channel: channel - 1 } };
  }
  if (row.kind === "note") {
    if (cell === "pitch") {
      const pitch = parseNoteName(text);
      return pitch === null ? null : { ...row, note: { ...row.note, pitch } };
    }
    if (cell === "value") {
      const velocity = integer(1, 127);
      return velocity === null ? null : { ...row, note: { ...row.note, velocity } };
    }
    const length = Number(text.trim());
    return Number.isFinite(length) && length > 0 ? { ...row, note: { ...row.note, durationTicks: length } } : null;
  }
  const e = row.event;
  if (cell === "pitch") {
    if (e.controller === undefined) return null;
    const controller = integer(0, 127);
    return controller === null ? null : { ...row, event: { ...e, controller } };
  }
  if (cell === "value") {
    const value = e.type === "pitchBend" ? integer(-8192, 8191) : integer(0, 127);
    return value === null ? null : { ...row, event: { ...e, value } };
  }
  return null;
}
