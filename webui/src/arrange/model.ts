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
  faderGain: number;
  pan: number;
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
      faderGain: typeof item.faderGain === "number" ? item.faderGain : 0,
      pan: typeof item.pan === "number" ? item.pan : 0,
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
  const notes = Array.isArray(region.midiNotes) ? region.midiNotes.flatMap(noteOf) : null;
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
  };
}

function noteOf(note: unknown): MiniNote[] {
  const pitch = numberAt(note, "pitch");
  const startTicks = numberAt(note, "startTicks");
  const durationTicks = numberAt(note, "durationTicks");
  if (pitch === null || startTicks === null || durationTicks === null) return [];
  return [{ pitch, startTicks, durationTicks, muted: isObject(note) && note.muted === true }];
}
