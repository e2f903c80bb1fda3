import type { MidiNote } from "./model";
import { snapToGrid } from "./grid";

/** The arithmetic of quantise and of the event operations: plain functions from notes to
    the same notes changed (ids kept), for one "regions.upsertMidiNotes". Positions are
    content ticks; `origin` is the content tick of a bar line (grid lines count from it). */

export interface QuantizeSettings {
  /** The grid step in ticks. */
  gridTicks: number;
  /** How far each position moves towards its grid line, 0..100 %. */
  strength: number;
  /** How far every second grid line moves later, 0..100 % (100 % puts it a third of a step
      late: a triplet feel). */
  swing: number;
  starts: boolean;
  ends: boolean;
  origin?: number;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** The grid line nearest `ticks`, every second one moved later by the swing. */
export function swungGridLine(ticks: number, gridTicks: number, swing: number, origin = 0): number {
  const index = Math.round((ticks - origin) / gridTicks);
  const line = origin + index * gridTicks;
  return index % 2 !== 0 ? line + (clamp(swing, 0, 100) / 100) * (gridTicks / 3) : line;
}

function towards(from: number, to: number, strength: number): number {
  return from + (to - from) * (clamp(strength, 0, 100) / 100);
}

/** Quantised notes. A start moves and takes its end along; an end moves on its own. A note
    whose end would reach its start keeps one grid step. */
export function quantize(notes: readonly MidiNote[], s: QuantizeSettings): MidiNote[] {
  if (!(s.gridTicks > 0)) return notes.map((n) => ({ ...n }));
  const origin = s.origin ?? 0;
  return notes.map((note) => {
    const start = s.starts ? towards(note.startTicks, swungGridLine(note.startTicks, s.gridTicks, s.swing, origin), s.strength) : note.startTicks;
    let end = start + note.durationTicks;
    if (s.ends) end = towards(note.startTicks + note.durationTicks, swungGridLine(note.startTicks + note.durationTicks, s.gridTicks, s.swing, origin), s.strength);
    const durationTicks = end > start ? end - start : s.gridTicks;
    return { ...note, startTicks: start, durationTicks };
  });
}

/** The starts of the notes snapped to the grid, lengths kept: the Q key. */
export function quantizeStarts(notes: readonly MidiNote[], gridTicks: number | null, origin = 0): MidiNote[] {
  return notes.map((note) => ({ ...note, startTicks: snapToGrid(note.startTicks, gridTicks, origin) }));
}

/** Up or down by semitones; a note stops at 0 and 127. */
export function transpose(notes: readonly MidiNote[], semitones: number): MidiNote[] {
  return notes.map((note) => ({ ...note, pitch: clamp(Math.round(note.pitch + semitones), 0, 127) }));
}

export type VelocityOperation =
  | { kind: "set"; value: number }
  | { kind: "add"; amount: number }
  | { kind: "scale"; percent: number }
  | { kind: "random"; range: number };

/** Velocities changed and kept within 1..127 (0 would not sound). `random` gives numbers in
    [0, 1) (Math.random unless a test gives its own). */
export function changeVelocity(notes: readonly MidiNote[], op: VelocityOperation, random: () => number = Math.random): MidiNote[] {
  const next = (v: number): number => {
    switch (op.kind) {
      case "set":
        return op.value;
      case "add":
        return v + op.amount;
      case "scale":
        return (v * op.percent) / 100;
      case "random":
        return v + Math.round((random() * 2 - 1) * op.range);
    }
  };
  return notes.map((note) => ({ ...note, velocity: clamp(Math.round(next(note.velocity)), 1, 127) }));
}

export type LengthOperation = { kind: "set"; ticks: number } | { kind: "scale"; percent: number } | { kind: "legato" };

/** Lengths changed; never below one tick. Legato runs each note up to the next later start
    among the notes given; the last keeps its length. */
export function changeLength(notes: readonly MidiNote[], op: LengthOperation): MidiNote[] {
  if (op.kind === "legato") {
    const starts = [...new Set(notes.map((n) => n.startTicks))].sort((a, b) => a - b);
    return notes.map((note) => {
      const next = starts.find((s) => s > note.startTicks);
      return next === undefined ? { ...note } : { ...note, durationTicks: next - note.startTicks };
    });
  }
  return notes.map((note) => ({
    ...note,
    durationTicks: Math.max(1, op.kind === "set" ? op.ticks : (note.durationTicks * op.percent) / 100),
  }));
}

/** Every note on one MIDI channel (0..15). */
export function setChannel(notes: readonly MidiNote[], channel: number): MidiNote[] {
  return notes.map((note) => ({ ...note, channel: clamp(Math.round(channel), 0, 15) }));
}

/** Moves notes by ticks and semitones; starts are kept at or after `minStart` by moving the
    whole group no further back than its earliest note allows. */
export function moveNotes(notes: readonly MidiNote[], deltaTicks: number, semitones: number, minStart = -Infinity): MidiNote[] {
  if (notes.length === 0) return [];
  const earliest = Math.min(...notes.map((n) => n.startTicks));
  const delta = Math.max(deltaTicks, minStart - earliest);
  const low = Math.min(...notes.map((n) => n.pitch));
  const high = Math.max(...notes.map((n) => n.pitch));
  const shift = clamp(Math.round(semitones), -low, 127 - high);
  return notes.map((note) => ({ ...note, startTicks: note.startTicks + delta, pitch: note.pitch + shift }));
}
