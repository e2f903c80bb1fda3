import { isObject } from "../bridge/errors";
import type { Region } from "../state/types";

/** A row of the arrange view: a track or a bus as "tracks.getAll" reports it. The master
    has no row here; it lives in the mixer. */
export interface TrackRow {
  id: string;
  name: string;
  type: string;
  isBus: boolean;
  color: string | null;
  isMuted: boolean;
  isSoloed: boolean;
  isArmed: boolean;
  /** The track hears its input. */
  inputMonitor: boolean;
  /** What the track records from, as stored; null for the session's (or preferred MIDI) input. */
  inputRouting: Record<string, unknown> | null;
  /** The session input used in place of a chosen input that is not open. */
  inputUsing: string | null;
  /** Why the track cannot be record-enabled now; null when it can. */
  recordEnableRefusal: string | null;
  faderGain: number;
  pan: number;
  channelCount: number;
  /** One pan for a mono track; the left and right channel pans of a stereo one. */
  channelPans: number[];
  automationMode: string;
  /** The lanes the track keeps, as the native side stores them. */
  automationLanes: Record<string, unknown>[];
  timeBase: string;
  /** Set on a row that shows an automation lane of a track (or, with no lane id, the
      place to add the first one) rather than the track itself. */
  lane?: { trackId: string; laneId: string | null };
}

/** The rows with the automation lanes of the tracks in `expanded` after each: its shown
    lanes in their order, or one row to add the first lane. Regions never sit on lane rows. */
export function withLaneRows(rows: readonly TrackRow[], expanded: ReadonlySet<string>): TrackRow[] {
  if (expanded.size === 0) return rows as TrackRow[];
  const all: TrackRow[] = [];
  for (const row of rows) {
    all.push(row);
    if (!expanded.has(row.id)) continue;
    const lanes = row.automationLanes
      .filter((lane) => lane.visible !== false)
      .map((lane, i) => ({ lane, order: typeof lane.laneOrder === "number" ? lane.laneOrder : i }))
      .sort((a, b) => a.order - b.order);
    if (lanes.length === 0) all.push({ ...row, id: `lanes:${row.id}`, lane: { trackId: row.id, laneId: null } });
    for (const { lane } of lanes) all.push({ ...row, id: `lane:${String(lane.id)}`, lane: { trackId: row.id, laneId: String(lane.id) } });
  }
  return all;
}

export const MASTER_ID = "999";

/** The rows of the arrange view, in list order; entries that cannot be read are left out. */
export function trackRowsOf(list: readonly unknown[]): TrackRow[] {
  const rows: TrackRow[] = [];
  for (const item of list) {
    if (!isObject(item) || (typeof item.id !== "number" && typeof item.id !== "string")) continue;
    const id = String(item.id);
    if (id === MASTER_ID || item.type === "master") continue;
    rows.push({
      id,
      name: typeof item.name === "string" ? item.name : "",
      type: typeof item.type === "string" ? item.type : "audio",
      isBus: item.isBus === true || item.type === "bus",
      color: typeof item.color === "string" && /^[0-9a-fA-F]{6}$/.test(item.color) ? item.color.toUpperCase() : null,
      isMuted: item.isMuted === true,
      isSoloed: item.isSoloed === true,
      isArmed: item.isArmed === true,
      inputMonitor: item.inputMonitor === true,
      inputRouting: isObject(item.inputRouting) ? item.inputRouting : null,
      inputUsing: typeof item.inputUsing === "string" && item.inputUsing !== "" ? item.inputUsing : null,
      recordEnableRefusal: typeof item.recordEnableRefusal === "string" && item.recordEnableRefusal !== "" ? item.recordEnableRefusal : null,
      faderGain: typeof item.faderGain === "number" ? item.faderGain : 0,
      pan: typeof item.pan === "number" ? item.pan : 0,
      channelCount: typeof item.channelCount === "number" ? item.channelCount : 1,
      channelPans: Array.isArray(item.channelPans) ? item.channelPans.map((p) => (typeof p === "number" ? p : 0)) : [typeof item.pan === "number" ? item.pan : 0],
      automationMode: typeof item.automationMode === "string" ? item.automationMode : "read",
      automationLanes: Array.isArray(item.automationLanes) ? item.automationLanes.filter(isObject) : [],
      timeBase: typeof item.timeBase === "string" ? item.timeBase : item.type === "midi" ? "musical" : "linear",
    });
  }
  return rows;
}

/** The members of a region the arrange view draws and edits. Times are ticks on the
    timeline; durations of fades are milliseconds, as the native side keeps them. */
export interface RegionView {
  id: string;
  trackId: string;
  startTicks: number;
  endTicks: number;
  startMillis: number;
  endMillis: number;
  offsetMillis: number;
  offsetTicks: number;
  /** Length of the whole source file; null when unknown (MIDI, missing audio). */
  clipDurationMillis: number | null;
  clipId: string | null;
  peaksFile: string | null;
  color: string | null;
  muted: boolean;
  audioMissing: boolean;
  loopEnabled: boolean;
  loopLengthMillis: number | null;
  clipGainDb: number;
  fadeInMillis: number;
  fadeOutMillis: number;
  crossfadeInMillis: number;
  /** The region that ends where this one starts, when one does. */
  adjacentLeftId: string | null;
  notes: MiniNote[] | null;
  /** The takes of a MIDI region recorded over a loop (0 when it has none) and the one playing. */
  takeCount: number;
  activeTake: number;
  /** A take being recorded (drawn in the record colour from its live peaks or notes). */
  recording: boolean;
}

export interface MiniNote {
  pitch: number;
  startTicks: number;
  durationTicks: number;
  muted: boolean;
}

const numberAt = (value: unknown, key: string): number | null => {
  if (!isObject(value)) return null;
  const member = value[key];
  return typeof member === "number" && Number.isFinite(member) ? member : null;
};

/** Reads a region of the native list; null when it lacks a place on the timeline. */
export function regionViewOf(region: Region): RegionView | null {
  const startTicks = numberAt(region.start, "ticks");
  const endTicks = numberAt(region.end, "ticks");
  if (startTicks === null || endTicks === null || region.trackId === undefined) return null;
  const notes = Array.isArray(region.midiNotes) ? miniNotesOf(region.midiNotes) : null;
  return {
    id: region.id,
    trackId: String(region.trackId),
    startTicks,
    endTicks,
    startMillis: numberAt(region.start, "millis") ?? 0,
    endMillis: numberAt(region.end, "millis") ?? 0,
    offsetMillis: numberAt(region.clipStartOffset, "millis") ?? 0,
    offsetTicks: numberAt(region.clipStartOffset, "ticks") ?? 0,
    clipDurationMillis: numberAt(region.clipDuration, "millis"),
    clipId: typeof region.clipId === "string" && region.clipId ? region.clipId : null,
    peaksFile: typeof region.peaksFile === "string" && region.peaksFile ? region.peaksFile : null,
    color: typeof region.color === "string" && region.color ? region.color : null,
    muted: region.muted === true,
    audioMissing: region.audioMissing === true,
    loopEnabled: region.loopEnabled === true,
    loopLengthMillis: numberAt(region.loopLength, "millis"),
    clipGainDb: typeof region.clipGain === "number" ? region.clipGain : 0,
    fadeInMillis: numberAt(region.fadeIn, "millis") ?? 0,
    fadeOutMillis: numberAt(region.fadeOut, "millis") ?? 0,
    crossfadeInMillis: numberAt(region.crossfadeIn, "millis") ?? 0,
    adjacentLeftId: typeof region.adjacentLeftId === "string" && region.adjacentLeftId ? region.adjacentLeftId : null,
    notes,
    takeCount: Array.isArray(region.midiTakes) ? region.midiTakes.length : 0,
    activeTake: typeof region.activeMidiTake === "number" && Number.isInteger(region.activeMidiTake) ? region.activeMidiTake : 0,
    recording: region.isRecording === true,
  };
}

/** The notes that have a pitch, a start and a length (a plain loop: a region has 10,000s). */
function miniNotesOf(list: readonly unknown[]): MiniNote[] {
  const notes: MiniNote[] = [];
  for (const note of list) {
    const pitch = numberAt(note, "pitch");
    const startTicks = numberAt(note, "startTicks");
    const durationTicks = numberAt(note, "durationTicks");
    if (pitch !== null && startTicks !== null && durationTicks !== null) notes.push({ pitch, startTicks, durationTicks, muted: isObject(note) && note.muted === true });
  }
  return notes;
}
