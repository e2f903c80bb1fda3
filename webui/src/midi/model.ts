import { isObject } from "../bridge/errors";

/** MIDI content as the native side reports it in region JSON and takes back in the MIDI
    commands. Positions are content ticks (960 per quarter note from the start of the
    region's content), as doubles: the page never rounds a position it did not snap. */

export interface Performance {
  startTicks: number;
  durationTicks: number;
  velocity: number;
  pitch: number;
}

export interface MidiNote {
  id: string;
  pitch: number;
  startTicks: number;
  durationTicks: number;
  velocity: number;
  /** 0..15; 0 is the track's own channel. */
  channel: number;
  muted: boolean;
  performance?: Performance;
}

export type ControllerType = "cc" | "pitchBend" | "channelPressure" | "polyPressure" | "programChange";

export const CONTROLLER_TYPES: readonly ControllerType[] = ["cc", "pitchBend", "channelPressure", "polyPressure", "programChange"];

export interface MidiController {
  id: string;
  type: ControllerType;
  /** The controller number of "cc", the note of "polyPressure"; absent for the others. */
  controller?: number;
  /** 0..127; pitch bend -8192..8191. */
  value: number;
  ticks: number;
  channel: number;
}

/** What the editor knows of one MIDI region. */
export interface MidiRegion {
  id: string;
  trackId: string;
  /** Placement on the timeline, in timeline ticks. */
  startTicks: number;
  endTicks: number;
  /** How far the content starts before the region: content tick c plays at
      startTicks - offsetTicks + c (for a region that does not loop). */
  offsetTicks: number;
  /** A looping region plays content [0, loopLengthTicks) over and over from its start. */
  loopLengthTicks: number | null;
  muted: boolean;
  notes: MidiNote[];
  controllers: MidiController[];
  takeCount: number;
  activeTake: number;
  realTimeProperties: unknown;
  hasPlaybackMidi: boolean;
}

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const numberAt = (value: unknown, key: string): number | null => (isObject(value) && finite(value[key]) ? value[key] : null);
const intIn = (value: unknown, low: number, high: number, fallback: number) =>
  finite(value) ? Math.min(high, Math.max(low, Math.trunc(value))) : fallback;

/** A note of region JSON, or null when it has no usable id, pitch or position. */
export function noteOf(value: unknown): MidiNote | null {
  if (!isObject(value) || typeof value.id !== "string" || !finite(value.pitch) || !finite(value.startTicks)) return null;
  const note: MidiNote = {
    id: value.id,
    pitch: intIn(value.pitch, 0, 127, 60),
    startTicks: value.startTicks,
    durationTicks: finite(value.durationTicks) ? Math.max(0, value.durationTicks) : 960,
    velocity: intIn(value.velocity, 0, 127, 100),
    channel: intIn(value.channel, 0, 15, 0),
    muted: value.muted === true,
  };
  const p = value.performance;
  if (isObject(p) && finite(p.startTicks) && finite(p.durationTicks) && finite(p.velocity) && finite(p.pitch))
    note.performance = { startTicks: p.startTicks, durationTicks: p.durationTicks, velocity: p.velocity, pitch: p.pitch };
  return note;
}

/** A controller event of region JSON, or null for a type the editor does not know. */
export function controllerOf(value: unknown): MidiController | null {
  if (!isObject(value) || typeof value.id !== "string" || !CONTROLLER_TYPES.includes(value.type as ControllerType) || !finite(value.ticks))
    return null;
  const type = value.type as ControllerType;
  const event: MidiController = {
    id: value.id,
    type,
    value: type === "pitchBend" ? intIn(value.value, -8192, 8191, 0) : intIn(value.value, 0, 127, 0),
    ticks: value.ticks,
    channel: intIn(value.channel, 0, 15, 0),
  };
  if (type === "cc" || type === "polyPressure") {
    if (!finite(value.controller)) return null;
    event.controller = intIn(value.controller, 0, 127, 0);
  }
  return event;
}

export function notesOf(value: unknown): MidiNote[] {
  return readable(value, noteOf);
}

export function controllersOf(value: unknown): MidiController[] {
  return readable(value, controllerOf);
}

/** The entries of a list that `read` makes sense of (a plain loop: a region has 10,000s). */
function readable<T>(value: unknown, read: (entry: unknown) => T | null): T[] {
  const out: T[] = [];
  if (!Array.isArray(value)) return out;
  for (const entry of value) {
    const item = read(entry);
    if (item !== null) out.push(item);
  }
  return out;
}

/** A MIDI region of the native region list (one that carries "midiNotes"), or null. A loop
    length kept only in milliseconds is read through `millisToTicks` (the session's tempo). */
export function midiRegionOf(region: unknown, millisToTicks: (ms: number) => number): MidiRegion | null {
  if (!isObject(region) || typeof region.id !== "string" || !Array.isArray(region.midiNotes)) return null;
  const startTicks = numberAt(region.start, "ticks");
  const endTicks = numberAt(region.end, "ticks");
  if (startTicks === null || endTicks === null || region.trackId === undefined) return null;
  const loopMillis = numberAt(region.loopLength, "millis");
  const loopLength = numberAt(region.loopLength, "ticks") ?? (loopMillis !== null ? millisToTicks(loopMillis) : null);
  return {
    id: region.id,
    trackId: String(region.trackId),
    startTicks,
    endTicks,
    offsetTicks: numberAt(region.clipStartOffset, "ticks") ?? 0,
    loopLengthTicks: region.loopEnabled === true && loopLength !== null && loopLength > 0 ? loopLength : null,
    muted: region.muted === true,
    notes: notesOf(region.midiNotes),
    controllers: controllersOf(region.midiControllers),
    takeCount: Array.isArray(region.midiTakes) ? Math.max(1, region.midiTakes.length) : 1,
    activeTake: finite(region.activeMidiTake) ? region.activeMidiTake : 0,
    realTimeProperties: region.realTimeProperties ?? null,
    hasPlaybackMidi: region.hasPlaybackMidi === true,
  };
}

/** The region after an edit answered with only the notes it named ("changedMidiNotes"
    beside the region's own keys, without its notes and controllers): `shown` with those notes
    put in by id and new ones added, in start order. Null when the reply is no such answer
    for `shown`. */
export function withChangedNotes(shown: MidiRegion | null, reply: unknown, millisToTicks: (ms: number) => number): MidiRegion | null {
  if (!shown || !isObject(reply) || reply.id !== shown.id || !Array.isArray(reply.changedMidiNotes)) return null;
  const keys = midiRegionOf({ ...reply, midiNotes: [] }, millisToTicks);
  if (!keys) return null;
  const notes = withNotesPutIn(shown.notes, notesOf(reply.changedMidiNotes));
  return { ...keys, notes, controllers: shown.controllers, takeCount: shown.takeCount, activeTake: shown.activeTake };
}

/** `notes` with `changed` put in by id and the new ones added, in start order, as the native
    side lists them. Notes of one start keep their order, and a changed note goes after those
    it lands among, so an edit's expected list and its answer come out alike. In one pass
    when `notes` is in start order (as listed), else by sorting. */
export function withNotesPutIn(notes: readonly MidiNote[], changed: readonly MidiNote[]): MidiNote[] {
  const byId = new Map<string, MidiNote>();
  for (const note of changed) byId.set(note.id, note);
  const kept: MidiNote[] = [];
  let ordered = true;
  for (const note of notes) {
    if (byId.has(note.id)) continue;
    if (kept.length > 0 && note.startTicks < kept[kept.length - 1].startTicks) ordered = false;
    kept.push(note);
  }
  const put = [...byId.values()].sort((a, b) => a.startTicks - b.startTicks);
  if (!ordered) return [...kept, ...put].sort((a, b) => a.startTicks - b.startTicks);
  const out: MidiNote[] = new Array(kept.length + put.length);
  let i = 0;
  let j = 0;
  for (let k = 0; k < out.length; ++k) out[k] = j >= put.length || (i < kept.length && kept[i].startTicks <= put[j].startTicks) ? kept[i++] : put[j++];
  return out;
}

/** The note object a command sends: every key, so the native side changes nothing else. */
export function noteToBridge(note: MidiNote): Record<string, unknown> {
  const out: Record<string, unknown> = {
    id: note.id,
    pitch: note.pitch,
    startTicks: note.startTicks,
    durationTicks: note.durationTicks,
    velocity: note.velocity,
    channel: note.channel,
    muted: note.muted,
  };
  if (note.performance) out.performance = { ...note.performance };
  return out;
}

export function controllerToBridge(event: MidiController): Record<string, unknown> {
  const out: Record<string, unknown> = { id: event.id, type: event.type, value: event.value, ticks: event.ticks, channel: event.channel };
  if (event.controller !== undefined) out.controller = event.controller;
  return out;
}

/** A new id for a note or controller event: 16 lower-case hexadecimal digits, made here so
    the page need not wait for the native side to name what it draws. */
export function newMidiId(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  return Array.from(random(new Uint8Array(8)), (byte) => byte.toString(16).padStart(2, "0")).join("");
}

/** Where content tick `c` of a region plays on the timeline (the loop body's first pass). */
export function timelineTicksOf(region: Pick<MidiRegion, "startTicks" | "offsetTicks" | "loopLengthTicks">, contentTicks: number): number {
  return region.loopLengthTicks !== null ? region.startTicks + contentTicks : region.startTicks - region.offsetTicks + contentTicks;
}

/** The content tick that plays at timeline tick `t` (in the loop body for a looping region). */
export function contentTicksOf(region: Pick<MidiRegion, "startTicks" | "offsetTicks" | "loopLengthTicks">, timelineTicks: number): number {
  if (region.loopLengthTicks !== null) {
    const into = timelineTicks - region.startTicks;
    return ((into % region.loopLengthTicks) + region.loopLengthTicks) % region.loopLengthTicks;
  }
  return timelineTicks - region.startTicks + region.offsetTicks;
}

/** The content range the editor shows and edits: the loop body of a looping region, else
    what lies inside the region. */
export function editableContentRange(region: MidiRegion): { from: number; to: number } {
  if (region.loopLengthTicks !== null) return { from: 0, to: region.loopLengthTicks };
  return { from: region.offsetTicks, to: region.offsetTicks + region.endTicks - region.startTicks };
}

/** Where grid lines of `step` ticks lie in a region's content: the content tick of the first
    line at or after content 0, so that lines fall on the timeline's beats whatever the
    region's start and offset. */
export function contentGridOrigin(region: Pick<MidiRegion, "startTicks" | "offsetTicks" | "loopLengthTicks">, step: number | null): number {
  if (step === null || !(step > 0)) return 0;
  const zero = timelineTicksOf(region, 0);
  return (((-zero) % step) + step) % step;
}

/** Sort by start, then pitch: the order of the event list and of keyboard stepping. */
export function byStart(a: MidiNote, b: MidiNote): number {
  return a.startTicks - b.startTicks || a.pitch - b.pitch;
}

const sameNote = (a: MidiNote, b: MidiNote): boolean =>
  a === b ||
  (a.id === b.id &&
    a.pitch === b.pitch &&
    a.startTicks === b.startTicks &&
    a.durationTicks === b.durationTicks &&
    a.velocity === b.velocity &&
    a.channel === b.channel &&
    a.muted === b.muted &&
    (a.performance === b.performance ||
      (a.performance !== undefined &&
        b.performance !== undefined &&
        a.performance.startTicks === b.performance.startTicks &&
        a.performance.durationTicks === b.performance.durationTicks &&
        a.performance.velocity === b.performance.velocity &&
        a.performance.pitch === b.performance.pitch)));

const sameController = (a: MidiController, b: MidiController): boolean =>
  a === b || (a.id === b.id && a.type === b.type && a.controller === b.controller && a.value === b.value && a.ticks === b.ticks && a.channel === b.channel);

/** Whether two lists hold the same events, in any order (an answer lists its notes by start,
    an edit in the order it made them). */
function sameEvents<T extends { id: string }>(a: readonly T[], b: readonly T[], same: (x: T, y: T) => boolean): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  let i = 0;
  while (i < a.length && same(a[i], b[i])) ++i;
  if (i === a.length) return true;
  // Only the stretch between the first and the last difference is compared by id: an edit
  // moves a note a little way through a long list.
  let end = a.length;
  while (end > i && same(a[end - 1], b[end - 1])) --end;
  const rest = new Map<string, T>();
  for (let j = i; j < end; ++j) rest.set(b[j].id, b[j]);
  if (rest.size !== end - i) return false;
  for (let j = i; j < end; ++j) {
    const other = rest.get(a[j].id);
    if (other === undefined || !same(a[j], other)) return false;
    rest.delete(a[j].id);
  }
  return true;
}

/** Whether two readings of a region draw and edit alike: the same placement, takes,
    properties, notes and controller events. */
export function sameMidiRegion(a: MidiRegion, b: MidiRegion): boolean {
  return (
    a === b ||
    (a.id === b.id &&
      a.trackId === b.trackId &&
      a.startTicks === b.startTicks &&
      a.endTicks === b.endTicks &&
      a.offsetTicks === b.offsetTicks &&
      a.loopLengthTicks === b.loopLengthTicks &&
      a.muted === b.muted &&
      a.takeCount === b.takeCount &&
      a.activeTake === b.activeTake &&
      a.hasPlaybackMidi === b.hasPlaybackMidi &&
      (a.realTimeProperties === b.realTimeProperties || JSON.stringify(a.realTimeProperties) === JSON.stringify(b.realTimeProperties)) &&
      sameEvents(a.notes, b.notes, sameNote) &&
      sameEvents(a.controllers, b.controllers, sameController))
  );
}

/** `next` with every region that equals its reading in `previous` replaced by that reading,
    and `previous` itself when nothing differs: an edit's expected result, its answer and the
    list push that follows say the same thing three times, and what draws from the regions
    then has nothing new to draw. */
export function keepEqualRegions(previous: readonly MidiRegion[], next: readonly MidiRegion[]): readonly MidiRegion[] {
  if (previous === next) return previous;
  let changed = previous.length !== next.length;
  const out = next.map((region, i) => {
    const before = previous[i]?.id === region.id ? previous[i] : previous.find((r) => r.id === region.id);
    if (before && sameMidiRegion(before, region)) {
      if (before !== previous[i]) changed = true;
      return before;
    }
    changed = true;
    return region;
  });
  return changed ? out : previous;
}
