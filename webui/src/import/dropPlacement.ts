import type { TempoMap } from "../time/timeline";
import { rowIndexAt, xToTicks, type TimelineView } from "../arrange/geometry";
import type { TrackRow } from "../arrange/model";
import { snapTicks, type SnapMode } from "../arrange/snap";

/** Where one imported file goes: onto an existing audio track, or onto a new track. */
export type DropTarget = { kind: "track"; trackId: string } | { kind: "newTrack" };

export interface DropPlan {
  startTicks: number;
  targets: DropTarget[];
}

/** Where the files of a drop at (x, y) on the timeline land: all at the snapped time under
    the pointer; the first file on the row under the pointer, each further file on the row
    below the previous one. A row past the last one, a bus or a MIDI track gets a new audio
    track instead (new tracks are added below the last one, in file order). A drop on a
    track's automation lane goes to that track; lane rows are skipped below it. */
export function planDrop(
  fileCount: number,
  x: number,
  y: number,
  rows: readonly TrackRow[],
  map: TempoMap,
  view: TimelineView,
  snap: SnapMode,
): DropPlan {
  const under = rows[rowIndexAt(view, y, rows.length)];
  const tracks = rows.filter((row) => !row.lane);
  const underId = under ? (under.lane?.trackId ?? under.id) : null;
  const first = underId === null ? tracks.length : Math.max(0, tracks.findIndex((row) => row.id === underId));
  const targets: DropTarget[] = [];
  for (let i = 0; i < fileCount; ++i) {
    const row = tracks[first + i];
    targets.push(row && isAudioRow(row) ? { kind: "track", trackId: row.id } : { kind: "newTrack" });
  }
  return { startTicks: snapTicks(map, xToTicks(map, view, x), snap), targets };
}

function isAudioRow(row: TrackRow): boolean {
  return !row.isBus && row.type === "audio";
}

const AUDIO_EXTENSIONS = [".wav", ".wave", ".aif", ".aiff", ".flac", ".mp3", ".ogg", ".m4a", ".aac", ".wma"];

/** True for the file names the timeline takes as audio. */
export function isAudioFileName(name: string): boolean {
  const lower = name.toLowerCase();
  return AUDIO_EXTENSIONS.some((extension) => lower.endsWith(extension));
}

/** True for the file names the timeline takes as standard MIDI files. */
export function isMidiFileName(name: string): boolean {
  return /\.midi?$/i.test(name);
}
