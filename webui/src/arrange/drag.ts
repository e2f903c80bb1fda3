import type { TempoMap } from "../time/timeline";
import { clamp, xToTicks, type TimelineView } from "./geometry";
import type { RegionView, TrackRow } from "./model";
import { snapTicks, type SnapMode } from "./snap";

/** Everything a drag computation reads: the tempo map, the view, the snap mode, the rows. */
export interface DragFrame {
  map: TempoMap;
  view: TimelineView;
  snap: SnapMode;
  rows: readonly TrackRow[];
}

/** The shortest region a trim leaves, in ticks (a 1/64 note). */
export const MIN_REGION_TICKS = 60;

export interface Placement {
  regionId: string;
  fromTrackId: string;
  trackId: string;
  startTicks: number;
  endTicks: number;
}

/** Where the dragged regions land. The pressed region (`anchor`) starts on the snapped
    position under the pointer's offset; every other region keeps its distance to it in
    ticks, so a group keeps its musical shape under any tempo. No region moves before the
    timeline's start or off the rows. */
export function movePlacements(
  moving: readonly RegionView[],
  anchor: RegionView,
  dxPx: number,
  rowDelta: number,
  frame: DragFrame,
): Placement[] {
  const { map, view, snap, rows } = frame;
  const anchorMs = map.ticksToMillis(anchor.startTicks) + dxPx / view.pxPerMs;
  const target = snapTicks(map, map.millisToTicks(Math.max(0, anchorMs)), snap);
  const earliest = Math.min(...moving.map((r) => r.startTicks));
  const deltaTicks = Math.max(target - anchor.startTicks, -earliest);

  const rowOf = new Map(rows.map((row, i) => [row.id, i]));
  const indices = moving.map((r) => rowOf.get(r.trackId) ?? 0);
  const lowest = Math.min(...indices);
  const highest = Math.max(...indices);
  const delta = clamp(rowDelta, -lowest, rows.length - 1 - highest);

  return moving.map((region, i) => ({
    regionId: region.id,
    fromTrackId: region.trackId,
    trackId: rows[indices[i] + delta]?.id ?? region.trackId,
    startTicks: region.startTicks + deltaTicks,
    endTicks: region.endTicks + deltaTicks,
  }));
}

export interface MoveCommands {
  /** Moves along their own tracks, sent together ("regions.moveBatch"). */
  batch: { regionId: string; startTicks: number; endTicks: number }[];
  /** Moves onto another track, one request each ("regions.transfer"). */
  transfers: { regionId: string; newTrackId: string; startTicks: number; endTicks: number }[];
}

export function moveCommands(placements: readonly Placement[], before: ReadonlyMap<string, RegionView>): MoveCommands {
  const commands: MoveCommands = { batch: [], transfers: [] };
  for (const p of placements) {
    const old = before.get(p.regionId);
    if (p.trackId !== p.fromTrackId)
      commands.transfers.push({ regionId: p.regionId, newTrackId: p.trackId, startTicks: p.startTicks, endTicks: p.endTicks });
    else if (!old || old.startTicks !== p.startTicks || old.endTicks !== p.endTicks)
      commands.batch.push({ regionId: p.regionId, startTicks: p.startTicks, endTicks: p.endTicks });
  }
  return commands;
}

export interface TrimStart {
  startTicks: number;
  /** The audio source's new offset; null for a MIDI region (its notes stay on the timeline). */
  clipStartOffsetMillis: number | null;
}

/** A trim of the start edge to the snapped position under x. Audio cannot start before
    its source file does (unless it loops); the region keeps at least MIN_REGION_TICKS. */
export function trimStartTo(region: RegionView, x: number, frame: DragFrame): TrimStart {
  const { map, view, snap } = frame;
  const startMs = map.ticksToMillis(region.startTicks);
  const isAudio = region.notes === null;
  const earliest = isAudio && !region.loopEnabled ? map.millisToTicks(Math.max(0, startMs - region.offsetMillis)) : 0;
  const startTicks = clamp(snapTicks(map, xToTicks(map, view, x), snap), earliest, region.endTicks - MIN_REGION_TICKS);
  const offset = region.offsetMillis + (map.ticksToMillis(startTicks) - startMs);
  return { startTicks, clipStartOffsetMillis: isAudio ? Math.max(0, offset) : null };
}

/** A trim of the end edge; audio that does not loop ends where its source file ends. */
export function trimEndTo(region: RegionView, x: number, frame: DragFrame): number {
  const { map, view, snap } = frame;
  let latest = Infinity;
  if (region.notes === null && !region.loopEnabled && region.clipDurationMillis !== null)
    latest = map.millisToTicks(map.ticksToMillis(region.startTicks) + region.clipDurationMillis - region.offsetMillis);
  const wanted = snapTicks(map, xToTicks(map, view, x), snap);
  return Math.max(region.startTicks + MIN_REGION_TICKS, Math.min(wanted, latest));
}

/** A fade length (ms) from a handle dragged to x: the fade-in runs from the start to x,
    the fade-out from x to the end. The two fades never overlap. */
export function fadeLengthAt(region: RegionView, which: "in" | "out", x: number, frame: DragFrame): number {
  const { map, view } = frame;
  const startMs = map.ticksToMillis(region.startTicks);
  const endMs = map.ticksToMillis(region.endTicks);
  const atMs = view.scrollMs + x / view.pxPerMs;
  const other = which === "in" ? region.fadeOutMillis : region.fadeInMillis;
  const wanted = which === "in" ? atMs - startMs : endMs - atMs;
  return Math.round(clamp(wanted, 0, Math.max(0, endMs - startMs - other)));
}

/** The regions a split at `ticks` cuts: those of `candidates` that hold it strictly inside. */
export function regionsToSplit(candidates: readonly RegionView[], ticks: number): RegionView[] {
  return candidates.filter((r) => ticks > r.startTicks && ticks < r.endTicks);
}
