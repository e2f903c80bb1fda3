import { isObject } from "../bridge/errors";
import { quantize } from "./eventOperations";
import type { PlaybackOperation } from "../bridge/midiApi";
import { controllerToBridge, noteToBridge, type MidiController, type MidiNote } from "./model";

/** A MIDI region's real-time properties: changes heard on playback while the stored notes
    stay as they are. The page works out the notes they give and hands them to the native
    side as the region's playback MIDI. */
export interface RealTimeProperties {
  transpose: number;
  velocityOffset: number;
  quantize: { gridTicks: number; strength: number } | null;
}

export const NEUTRAL: RealTimeProperties = { transpose: 0, velocityOffset: 0, quantize: null };

export const TRANSPOSE_RANGE = { min: -48, max: 48 } as const;
export const VELOCITY_OFFSET_RANGE = { min: -127, max: 127 } as const;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const finiteOr = (value: unknown, fallback: number) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

/** The properties stored on a region (anything unreadable counts as neutral). */
export function realTimePropertiesOf(value: unknown): RealTimeProperties {
  if (!isObject(value)) return NEUTRAL;
  const q = value.quantize;
  const gridTicks = isObject(q) ? finiteOr(q.gridTicks, 0) : 0;
  const strength = isObject(q) ? clamp(finiteOr(q.strength, 0), 0, 100) : 0;
  return {
    transpose: clamp(Math.round(finiteOr(value.transpose, 0)), TRANSPOSE_RANGE.min, TRANSPOSE_RANGE.max),
    velocityOffset: clamp(Math.round(finiteOr(value.velocityOffset, 0)), VELOCITY_OFFSET_RANGE.min, VELOCITY_OFFSET_RANGE.max),
    quantize: gridTicks > 0 && strength > 0 ? { gridTicks, strength } : null,
  };
}

export function isNeutral(p: RealTimeProperties): boolean {
  return p.transpose === 0 && p.velocityOffset === 0 && p.quantize === null;
}

/** The stored form, {"v": 1, "transpose", "velocityOffset", "quantize"?}. */
export function realTimePropertiesToBridge(p: RealTimeProperties): Record<string, unknown> {
  const out: Record<string, unknown> = { v: 1, transpose: p.transpose, velocityOffset: p.velocityOffset };
  if (p.quantize) out.quantize = { ...p.quantize };
  return out;
}

/** The notes as they sound under the properties: transposed (kept within 0..127), velocity
    moved (kept within 1..127) and starts quantised towards the grid. */
export function processNotes(notes: readonly MidiNote[], p: RealTimeProperties): MidiNote[] {
  const moved = notes.map((note) => ({
    ...note,
    pitch: clamp(note.pitch + p.transpose, 0, 127),
    velocity: clamp(note.velocity + p.velocityOffset, 1, 127),
  }));
  return p.quantize ? quantize(moved, { gridTicks: p.quantize.gridTicks, strength: p.quantize.strength, swing: 0, starts: true, ends: false }) : moved;
}

/** The "regions.setPlaybackMidi" operation for a region: its processed content, or a clear
    for neutral properties. */
export function playbackOperation(regionId: string, notes: readonly MidiNote[], controllers: readonly MidiController[], p: RealTimeProperties): PlaybackOperation {
  if (isNeutral(p)) return { regionId, clear: true };
  return { regionId, midiNotes: processNotes(notes, p).map(noteToBridge), midiControllers: controllers.map(controllerToBridge) };
}
