import type { TempoMap } from "../time/timeline";
import { timelineTicksOf, type MidiController, type MidiNote, type MidiRegion } from "./model";

/** What the piano roll shows. Time runs linear in milliseconds (as in the arrange view), so
    bars widen and narrow with the tempo; pitches are rows of `keyHeight` pixels, 127 at the
    top. Pixels are CSS pixels from the note area's left and top edges. */
export interface RollView {
  pxPerMs: number;
  scrollMs: number;
  keyHeight: number;
  /** Pixels scrolled down from the top of pitch 127. */
  scrollY: number;
}

export const ROLL_LIMITS = { minPxPerMs: 0.005, maxPxPerMs: 4, minKeyHeight: 4, maxKeyHeight: 32 } as const;

export const defaultRollView: RollView = { pxPerMs: 0.2, scrollMs: 0, keyHeight: 12, scrollY: (127 - 84) * 12 };

/** Pixels of a note's right end that resize it. */
export const EDGE_PX = 6;

export function ticksToX(map: TempoMap, view: RollView, timelineTicks: number): number {
  return (map.ticksToMillis(timelineTicks) - view.scrollMs) * view.pxPerMs;
}

export function xToTicks(map: TempoMap, view: RollView, x: number): number {
  return map.millisToTicks(Math.max(0, view.scrollMs + x / view.pxPerMs));
}

export function pitchToY(view: RollView, pitch: number): number {
  return (127 - pitch) * view.keyHeight - view.scrollY;
}

/** The pitch of the row under y, within 0..127. */
export function yToPitch(view: RollView, y: number): number {
  return Math.max(0, Math.min(127, 127 - Math.floor((y + view.scrollY) / view.keyHeight)));
}

export function zoomTime(view: RollView, factor: number, anchorX: number): RollView {
  const pxPerMs = Math.min(ROLL_LIMITS.maxPxPerMs, Math.max(ROLL_LIMITS.minPxPerMs, view.pxPerMs * factor));
  const anchorMs = view.scrollMs + anchorX / view.pxPerMs;
  return { ...view, pxPerMs, scrollMs: Math.max(0, anchorMs - anchorX / pxPerMs) };
}

export function zoomPitch(view: RollView, factor: number, anchorY: number): RollView {
  const keyHeight = Math.round(Math.min(ROLL_LIMITS.maxKeyHeight, Math.max(ROLL_LIMITS.minKeyHeight, view.keyHeight * factor)));
  const scale = keyHeight / view.keyHeight;
  return { ...view, keyHeight, scrollY: Math.max(0, (view.scrollY + anchorY) * scale - anchorY) };
}

export function scrollRoll(view: RollView, dxPx: number, dyPx: number, heightPx: number): RollView {
  const maxY = Math.max(0, 128 * view.keyHeight - heightPx);
  return {
    ...view,
    scrollMs: Math.max(0, view.scrollMs + dxPx / view.pxPerMs),
    scrollY: Math.min(maxY, Math.max(0, view.scrollY + dyPx)),
  };
}

/** One drawn note: a region's note at one pass of its loop (pass 0 is the body; later passes
    are the repeats, drawn as ghosts and edited through the body). */
export interface NoteRect {
  region: MidiRegion;
  note: MidiNote;
  pass: number;
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The timeline ticks a region's loop pass starts at, relative to its body. */
function passShift(region: MidiRegion, pass: number): number {
  return pass * (region.loopLengthTicks ?? 0);
}

/** How many passes of a region are drawn: one, or as many loop bodies as fit in it. */
export function passCount(region: MidiRegion): number {
  if (region.loopLengthTicks === null) return 1;
  return Math.max(1, Math.ceil((region.endTicks - region.startTicks) / region.loopLengthTicks - 1e-9));
}

/** The notes inside a `width` × `height` view, body and repeats, in region order and then
    start order. Notes of a looping region that lie outside its loop body are not drawn. */
export function visibleNoteRects(regions: readonly MidiRegion[], map: TempoMap, view: RollView, width: number, height: number): NoteRect[] {
  const fromTicks = xToTicks(map, view, 0);
  const toTicks = xToTicks(map, view, width);
  const lowPitch = yToPitch(view, height);
  const highPitch = yToPitch(view, 0);
  const rects: NoteRect[] = [];
  for (const region of regions) {
    const passes = passCount(region);
    for (let pass = 0; pass < passes; ++pass) {
      const shift = passShift(region, pass);
      if (region.startTicks + shift > toTicks) break;
      for (const note of region.notes) {
        if (note.pitch < lowPitch || note.pitch > highPitch) continue;
        if (region.loopLengthTicks !== null && (note.startTicks < 0 || note.startTicks >= region.loopLengthTicks)) continue;
        const start = timelineTicksOf(region, note.startTicks) + shift;
        const end = start + note.durationTicks;
        if (end < fromTicks || start > toTicks) continue;
        if (pass > 0 && start >= region.endTicks) continue;
        const x = ticksToX(map, view, start);
        const w = Math.max(2, ticksToX(map, view, end) - x);
        rects.push({ region, note, pass, x, y: pitchToY(view, note.pitch), w, h: view.keyHeight });
      }
    }
  }
  return rects;
}

export type NoteZone = "body" | "end";

/** The note under a point (the last drawn wins, as it lies on top), and whether the point is
    on its right end. */
export function hitTestNotes(rects: readonly NoteRect[], x: number, y: number): { rect: NoteRect; zone: NoteZone } | null {
  for (let i = rects.length - 1; i >= 0; --i) {
    const r = rects[i];
    if (x < r.x || x > r.x + r.w || y < r.y || y >= r.y + r.h) continue;
    const edge = Math.min(EDGE_PX, r.w / 3);
    return { rect: r, zone: x >= r.x + r.w - edge ? "end" : "body" };
  }
  return null;
}

/** The region whose span holds timeline tick t, preferring `preferred`; else null. */
export function regionAt(regions: readonly MidiRegion[], t: number, preferred: string | null = null): MidiRegion | null {
  const holding = regions.filter((r) => t >= r.startTicks && t < r.endTicks);
  return holding.find((r) => r.id === preferred) ?? holding[0] ?? null;
}

/** The notes whose rectangles meet a box (selection by rubber band), as region/note keys. */
export function notesInBox(rects: readonly NoteRect[], box: { x0: number; y0: number; x1: number; y1: number }): Set<string> {
  const [left, right] = [Math.min(box.x0, box.x1), Math.max(box.x0, box.x1)];
  const [top, bottom] = [Math.min(box.y0, box.y1), Math.max(box.y0, box.y1)];
  const keys = new Set<string>();
  for (const r of rects) if (r.x <= right && r.x + r.w >= left && r.y <= bottom && r.y + r.h >= top) keys.add(noteKey(r.region.id, r.note.id));
  return keys;
}

/** A note's key in a selection: region and note id (note ids are unique per region only). */
export function noteKey(regionId: string, noteId: string): string {
  return `${regionId}/${noteId}`;
}

/** A lane below the notes: the velocity bars, or a controller's points. */
export type LaneKind =
  | { kind: "velocity" }
  | { kind: "cc"; controller: number }
  | { kind: "pitchBend" }
  | { kind: "channelPressure" }
  | { kind: "programChange" };

export function laneName(lane: LaneKind): string {
  switch (lane.kind) {
    case "velocity":
      return "Velocity";
    case "pitchBend":
      return "Pitch bend";
    case "channelPressure":
      return "Channel pressure";
    case "programChange":
      return "Program change";
    case "cc":
      return NAMED_CONTROLLERS[lane.controller] ?? `CC ${lane.controller}`;
  }
}

export const NAMED_CONTROLLERS: Record<number, string> = { 1: "Modulation", 7: "Volume", 10: "Pan", 11: "Expression", 64: "Sustain" };

export function laneKey(lane: LaneKind): string {
  return lane.kind === "cc" ? `cc${lane.controller}` : lane.kind;
}

/** The range of a lane's values. */
export function laneRange(lane: LaneKind): { min: number; max: number } {
  return lane.kind === "pitchBend" ? { min: -8192, max: 8191 } : lane.kind === "velocity" ? { min: 1, max: 127 } : { min: 0, max: 127 };
}

/** The lane's value at height y of a lane `height` pixels tall (top = max). */
export function laneValueAt(lane: LaneKind, y: number, height: number): number {
  const { min, max } = laneRange(lane);
  const fraction = 1 - Math.min(1, Math.max(0, y / Math.max(1, height)));
  // "+ 0" turns a rounded -0 into 0.
  return Math.round(min + fraction * (max - min)) + 0;
}

export function laneY(lane: LaneKind, value: number, height: number): number {
  const { min, max } = laneRange(lane);
  return (1 - (value - min) / (max - min)) * height;
}

/** Whether a controller event belongs to a lane. */
export function inLane(lane: LaneKind, event: MidiController): boolean {
  return lane.kind === "cc" ? event.type === "cc" && event.controller === lane.controller : event.type === lane.kind;
}
