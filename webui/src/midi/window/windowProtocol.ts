import { isObject } from "../../bridge/errors";
import type { TempoMap } from "../../time/timeline";
import { MIDI_EDIT_METHODS, type MidiEditOp } from "../../bridge/midiApi";
import type { EditCommand } from "../gestures";
import { GRID_VALUES, type GridValue } from "../grid";
import { controllerOf, noteOf, type MidiController, type MidiNote, type MidiRegion } from "../model";
import { ROLL_LIMITS, type RollView } from "../rollGeometry";

/** What the main page hands the MIDI editor window and its tool windows: the regions the
    editor shows, the selection, the grid and the view. */
export interface WindowContext {
  v: 1;
  trackIds: string[];
  regions: MidiRegion[];
  selection: string[];
  grid: GridValue;
  view: RollView;
  /** The session's tempo and time signature, for the ruler and the grid. */
  tempo: { bpm: number; numerator: number; denominator: number };
}

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const strings = (value: unknown, limit: number): string[] | null =>
  Array.isArray(value) && value.length <= limit && value.every((s) => typeof s === "string") ? (value as string[]) : null;

/** A region as a context carries it (the editor's own record), checked member by member. */
export function contextRegionOf(value: unknown): MidiRegion | null {
  if (!isObject(value) || typeof value.id !== "string" || typeof value.trackId !== "string") return null;
  if (!finite(value.startTicks) || !finite(value.endTicks) || !finite(value.offsetTicks)) return null;
  if (!Array.isArray(value.notes) || !Array.isArray(value.controllers)) return null;
  const loop = value.loopLengthTicks;
  return {
    id: value.id,
    trackId: value.trackId,
    startTicks: value.startTicks,
    endTicks: value.endTicks,
    offsetTicks: value.offsetTicks,
    loopLengthTicks: finite(loop) && loop > 0 ? loop : null,
    muted: value.muted === true,
    notes: value.notes.flatMap((n) => noteOf(n) ?? []),
    controllers: value.controllers.flatMap((c) => controllerOf(c) ?? []),
    takeCount: finite(value.takeCount) ? Math.max(1, Math.trunc(value.takeCount)) : 1,
    activeTake: finite(value.activeTake) ? Math.trunc(value.activeTake) : 0,
    realTimeProperties: value.realTimeProperties ?? null,
    hasPlaybackMidi: value.hasPlaybackMidi === true,
  };
}

/** A context from a push or a reply, or null when it is not one. */
export function parseWindowContext(value: unknown): WindowContext | null {
  if (isObject(value) && "context" in value && !("v" in value)) value = value.context;
  if (!isObject(value) || value.v !== 1) return null;
  const trackIds = strings(value.trackIds, 256);
  const selection = strings(value.selection, 1_000_000) ?? [];
  if (!trackIds || !Array.isArray(value.regions)) return null;
  const regions = value.regions.flatMap((r) => contextRegionOf(r) ?? []);
  const grid = GRID_VALUES.includes(value.grid as GridValue) ? (value.grid as GridValue) : "1/16";
  const v = value.view;
  const view: RollView =
    isObject(v) && finite(v.pxPerMs) && finite(v.scrollMs) && finite(v.keyHeight) && finite(v.scrollY)
      ? {
          pxPerMs: Math.min(ROLL_LIMITS.maxPxPerMs, Math.max(ROLL_LIMITS.minPxPerMs, v.pxPerMs)),
          scrollMs: Math.max(0, v.scrollMs),
          keyHeight: Math.min(ROLL_LIMITS.maxKeyHeight, Math.max(ROLL_LIMITS.minKeyHeight, v.keyHeight)),
          scrollY: Math.max(0, v.scrollY),
        }
      : { pxPerMs: 0.2, scrollMs: 0, keyHeight: 12, scrollY: 43 * 12 };
  const t = value.tempo;
  const tempo =
    isObject(t) && finite(t.bpm) && t.bpm > 0 && Number.isInteger(t.numerator) && Number.isInteger(t.denominator) && (t.numerator as number) > 0 && (t.denominator as number) > 0
      ? { bpm: t.bpm, numerator: t.numerator as number, denominator: t.denominator as number }
      : { bpm: 120, numerator: 4, denominator: 4 };
  return { v: 1, trackIds, regions, selection, grid, view, tempo };
}

export function windowContextOf(
  trackIds: string[],
  regions: readonly MidiRegion[],
  selection: ReadonlySet<string>,
  grid: GridValue,
  view: RollView,
  map: TempoMap,
): WindowContext {
  const bpm = map.bpmAt(0);
  return { v: 1, trackIds, regions: [...regions], selection: [...selection], grid, view, tempo: { bpm, ...map.timeSignature } };
}

/** What a window asks the main page for. */
export type WindowRequest = { kind: "edit"; command: EditCommand } | { kind: "keepOnTop"; keep: boolean };

/** A request relayed from a window, or null for anything else. An edit names a known
    operation on one of `openRegionIds` with a payload of the operation's own keys. */
export function parseWindowRequest(value: unknown, openRegionIds: ReadonlySet<string>): WindowRequest | null {
  if (!isObject(value)) return null;
  if (value.kind === "keepOnTop") return typeof value.keep === "boolean" ? { kind: "keepOnTop", keep: value.keep } : null;
  if (value.kind !== "edit") return null;
  const op = value.op as MidiEditOp;
  if (typeof op !== "string" || !(op in MIDI_EDIT_METHODS)) return null;
  if (typeof value.regionId !== "string" || !openRegionIds.has(value.regionId)) return null;
  const payload = value.payload;
  if (!isObject(payload)) return null;
  const wanted: Record<MidiEditOp, string> = {
    upsertNotes: "midiNotes",
    deleteNotes: "noteKeys",
    setNotes: "midiNotes",
    setControllers: "midiControllers",
    selectTake: "takeIndex",
  };
  const key = wanted[op];
  const content = payload[key];
  if (key === "takeIndex" ? !Number.isInteger(content) : !Array.isArray(content)) return null;
  const label = typeof value.label === "string" ? value.label.slice(0, 80) : "Edit notes";
  const list = op === "setControllers" ? "controllers" : op === "selectTake" ? "take" : "notes";
  return {
    kind: "edit",
    command: {
      regionId: value.regionId,
      op,
      payload: { [key]: content },
      list,
      expected: [] as MidiNote[] | MidiController[],
      label,
      ...(typeof value.coalesceKey === "string" ? { coalesceKey: value.coalesceKey.slice(0, 80) } : {}),
    },
  };
}

/** The request a window sends for an edit. */
export function editRequestOf(command: EditCommand): Record<string, unknown> {
  return {
    kind: "edit",
    op: command.op,
    regionId: command.regionId,
    payload: command.payload,
    label: command.label,
    ...(command.coalesceKey ? { coalesceKey: command.coalesceKey } : {}),
  };
}

/** A tool window's message to the editor window: the notes it selected. */
export function parseSelectionMessage(value: unknown): string[] | null {
  if (!isObject(value) || value.kind !== "message") return null;
  const message = value.message;
  return isObject(message) && message.kind === "selection" ? strings(message.keys, 1_000_000) : null;
}
