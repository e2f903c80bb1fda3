import type { TempoMap } from "../time/timeline";
import type { RegionView, TrackRow } from "./model";
import { indexFromScratch } from "./regionIndex";

/** What the timeline shows: the horizontal scale is linear in time, so bars widen and
    narrow with the tempo; the vertical one is a lane height per track. Pixels are CSS
    pixels from the canvas's left and top edges. */
export interface TimelineView {
  pxPerMs: number;
  scrollMs: number;
  laneHeight: number;
  scrollY: number;
}

export const ZOOM_LIMITS = { minPxPerMs: 0.002, maxPxPerMs: 2, minLaneHeight: 32, maxLaneHeight: 240 } as const;

export const defaultView: TimelineView = { pxPerMs: 0.05, scrollMs: 0, laneHeight: 72, scrollY: 0 };

export function msToX(view: TimelineView, ms: number): number {
  return (ms - view.scrollMs) * view.pxPerMs;
}

export function xToMs(view: TimelineView, x: number): number {
  return view.scrollMs + x / view.pxPerMs;
}

export function ticksToX(map: TempoMap, view: TimelineView, ticks: number): number {
  return msToX(view, map.ticksToMillis(ticks));
}

/** The timeline position under x; never before the start of the timeline. */
export function xToTicks(map: TempoMap, view: TimelineView, x: number): number {
  return Math.max(0, map.millisToTicks(Math.max(0, xToMs(view, x))));
}

/** Horizontal zoom by `factor`, keeping the time under `anchorX` where it is. */
export function zoomHorizontally(view: TimelineView, factor: number, anchorX: number): TimelineView {
  const pxPerMs = clamp(view.pxPerMs * factor, ZOOM_LIMITS.minPxPerMs, ZOOM_LIMITS.maxPxPerMs);
  const anchorMs = xToMs(view, anchorX);
  return { ...view, pxPerMs, scrollMs: Math.max(0, anchorMs - anchorX / pxPerMs) };
}

/** Vertical zoom by `factor`, keeping the lane content under `anchorY` where it is. */
export function zoomVertically(view: TimelineView, factor: number, anchorY: number): TimelineView {
  const laneHeight = Math.round(clamp(view.laneHeight * factor, ZOOM_LIMITS.minLaneHeight, ZOOM_LIMITS.maxLaneHeight));
  const scale = laneHeight / view.laneHeight;
  return { ...view, laneHeight, scrollY: Math.max(0, (view.scrollY + anchorY) * scale - anchorY) };
}

export function scrollBy(view: TimelineView, dxPx: number, dyPx: number, contentHeight: number, viewportHeight: number): TimelineView {
  return {
    ...view,
    scrollMs: Math.max(0, view.scrollMs + dxPx / view.pxPerMs),
    scrollY: clamp(view.scrollY + dyPx, 0, Math.max(0, contentHeight - viewportHeight)),
  };
}

/** The scroll that keeps `ms` on screen while playing: a page further once it passes the
    right edge (or lies before the left one), otherwise the view as it is. */
export function followPlayhead(view: TimelineView, ms: number, widthPx: number): TimelineView {
  const x = msToX(view, ms);
  if (x >= 0 && x < widthPx * 0.95) return view;
  return { ...view, scrollMs: Math.max(0, ms - (widthPx * 0.05) / view.pxPerMs) };
}

/** The row under y: an index into the rows, or the number of rows for the space below the
    last one (where a drop makes a new track). */
export function rowIndexAt(view: TimelineView, y: number, rowCount: number): number {
  const index = Math.floor((y + view.scrollY) / view.laneHeight);
  return clamp(index, 0, rowCount);
}

export function rowTop(view: TimelineView, index: number): number {
  return index * view.laneHeight - view.scrollY;
}

export interface RegionRect {
  region: RegionView;
  row: number;
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The regions of each row, sorted by start, with the row's longest region: enough to find
    the regions in a time range without looking at the others. Build it when the list or
    the rows change, not when the view moves. */
export interface RowIndex {
  rows: RowRegions[];
}

export interface RowRegions {
  regions: RegionView[];
  longestTicks: number;
}

export function indexRegionsByRow(regions: readonly RegionView[], rows: readonly TrackRow[]): RowIndex {
  return indexFromScratch(regions, new Map(rows.map((row, i) => [row.id, i])), rows.length);
}

/** The rectangles of the regions inside a view `width` by `height` pixels: only the rows on
    screen, and in each only the regions that reach into the visible time. */
export function visibleRegionRects(index: RowIndex, map: TempoMap, view: TimelineView, width: number, height: number): RegionRect[] {
  const firstRow = Math.max(0, Math.floor(view.scrollY / view.laneHeight));
  const lastRow = Math.min(index.rows.length - 1, Math.floor((view.scrollY + height) / view.laneHeight));
  const fromTicks = xToTicks(map, view, 0);
  const toTicks = map.millisToTicks(xToMs(view, width));
  const rects: RegionRect[] = [];
  for (let row = firstRow; row <= lastRow; ++row) {
    const { regions, longestTicks } = index.rows[row];
    let i = lowerBound(regions, fromTicks - longestTicks);
    for (; i < regions.length && regions[i].startTicks <= toTicks; ++i) {
      const region = regions[i];
      if (region.endTicks < fromTicks) continue;
      const x = ticksToX(map, view, region.startTicks);
      const w = Math.max(1, ticksToX(map, view, region.endTicks) - x);
      rects.push({ region, row, x, y: rowTop(view, row) + 1, w, h: view.laneHeight - 2 });
    }
  }
  return rects;
}

/** The first region starting at or after `ticks`. */
function lowerBound(regions: readonly RegionView[], ticks: number): number {
  let low = 0;
  let high = regions.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (regions[middle].startTicks < ticks) low = middle + 1;
    else high = middle;
  }
  return low;
}

export function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}
