import type { TempoMap } from "../time/timeline";
import { msToX, rowTop, type RegionRect, type RowIndex, type TimelineView } from "./geometry";
import { gridLines } from "./grid";
import { fadeHandleXs, HANDLE_BAND_PX } from "./hitTest";
import type { RegionView, TrackRow } from "./model";
import { dbToGain, peakColumns, type Peaks } from "./peaks";
import type { Box } from "./selection";
import { ColumnCache, identityOf } from "./columnCache";
import { MiniNotePainter } from "./miniNotes";

/** The colours of the timeline, read from the theme's custom properties. */
export interface Palette {
  background: string;
  lane: string;
  laneAlt: string;
  grid: string;
  bar: string;
  region: string;
  waveform: string;
  selection: string;
  playhead: string;
  loop: string;
  drop: string;
  missing: string;
  /** A take being recorded. */
  record: string;
}

export function paletteFrom(style: CSSStyleDeclaration): Palette {
  const v = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
  return {
    background: v("--bg", "#16181d"),
    lane: v("--lane", "#1b1e24"),
    laneAlt: v("--lane-alt", "#1e2128"),
    grid: v("--grid", "#262a33"),
    bar: v("--grid-bar", "#3a404d"),
    region: v("--region", "#4f9cf9"),
    waveform: v("--waveform", "#e6edf7"),
    selection: v("--focus", "#9ecbff"),
    playhead: v("--playhead", "#f0b429"),
    loop: v("--loop", "rgba(62, 192, 122, 0.12)"),
    drop: v("--accent", "#4f9cf9"),
    missing: v("--record", "#e5484d"),
    record: v("--record", "#e5484d"),
  };
}

export interface TimelineScene {
  width: number;
  height: number;
  map: TempoMap;
  view: TimelineView;
  rows: readonly TrackRow[];
  /** The regions by row the rectangles were laid out from: a new one when any region moved. */
  index: RowIndex;
  rects: readonly RegionRect[];
  selected: ReadonlySet<string>;
  peaksOf: (region: RegionView) => Peaks | null;
  /** Changes whenever peaks arrive that `peaksOf` did not have before. */
  peaksRevision: number;
  loop: { startMs: number; endMs: number } | null;
  /** Null: the playhead is shown by other means than this canvas. */
  playheadMs: number | null;
  band: Box | null;
  drop: { x: number; row: number } | null;
  palette: Palette;
}

/** A part of the timeline to draw, in CSS pixels. */
export interface Area {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** Draws the lanes, the grid, the loop range, the regions, a rubber band, a drop
    indicator and the playhead, in CSS pixels (the caller scales for the device). */
export function drawTimeline(ctx: CanvasRenderingContext2D, scene: TimelineScene): void {
  drawContent(ctx, scene, { x: 0, y: 0, w: scene.width, h: scene.height });
  drawOverlay(ctx, scene);
}

/** What moves with the view: the lanes, the loop range, the grid and the regions, drawn
    for `area` (the caller clips to it). Whatever reaches into the area is drawn whole or,
    for waveforms, a few columns past its edges, so the pixels inside come out the same as
    when the whole timeline is drawn. */
export function drawContent(ctx: CanvasRenderingContext2D, scene: TimelineScene, area: Area): void {
  const { width, height } = scene;
  const left = area.x - AREA_MARGIN_PX;
  const right = area.x + area.w + AREA_MARGIN_PX;
  const top = area.y - AREA_MARGIN_PX;
  const bottom = area.y + area.h + AREA_MARGIN_PX;
  drawBackdrop(ctx, scene, area);

  const inArea = scene.rects.filter(
    (r) => r.x <= Math.min(width, right) && r.x + r.w >= Math.max(0, left) && r.y <= Math.min(height, bottom) && r.y + r.h >= Math.max(0, top),
  );
  drawRegions(ctx, scene, inArea, Math.max(-AREA_MARGIN_PX, Math.floor(left)), Math.min(width + AREA_MARGIN_PX, Math.ceil(right)));
}

/** The content without the regions: the lanes, the loop range and the grid, drawn for
    `area` as `drawContent` draws them. Cheap at any zoom. */
export function drawBackdrop(ctx: CanvasRenderingContext2D, scene: TimelineScene, area: Area): void {
  const { width, height, view, palette } = scene;
  const left = area.x - AREA_MARGIN_PX;
  const right = area.x + area.w + AREA_MARGIN_PX;
  const top = area.y - AREA_MARGIN_PX;
  const bottom = area.y + area.h + AREA_MARGIN_PX;
  ctx.fillStyle = palette.background;
  ctx.fillRect(0, 0, width, height);

  scene.rows.forEach((_, i) => {
    const laneTop = rowTop(view, i);
    if (laneTop > bottom || laneTop + view.laneHeight < top) return;
    ctx.fillStyle = i % 2 ? palette.laneAlt : palette.lane;
    ctx.fillRect(0, laneTop, width, view.laneHeight);
  });

  if (scene.loop) {
    const x0 = msToX(view, scene.loop.startMs);
    ctx.fillStyle = palette.loop;
    ctx.fillRect(x0, 0, msToX(view, scene.loop.endMs) - x0, height);
  }

  for (const line of gridLines(scene.map, view, width)) {
    if (line.x < left || line.x > right) continue;
    ctx.fillStyle = line.kind === "bar" ? palette.bar : palette.grid;
    ctx.fillRect(Math.round(line.x), 0, 1, height);
  }
}

/** How far past an area's edges its content is drawn: more than an outline's width, and
    enough waveform columns that an outline's closing edge lies outside. */
const AREA_MARGIN_PX = 3;

/** What changes without the view moving: a drop indicator, a rubber band, the playhead. */
export function drawOverlay(ctx: CanvasRenderingContext2D, scene: TimelineScene): void {
  const { width, height, view, palette } = scene;
  if (scene.drop) {
    const top = rowTop(view, scene.drop.row);
    ctx.fillStyle = palette.drop;
    ctx.globalAlpha = 0.15;
    ctx.fillRect(0, top, width, view.laneHeight);
    ctx.globalAlpha = 1;
    ctx.fillRect(Math.round(scene.drop.x) - 1, top, 2, view.laneHeight);
  }

  if (scene.band) {
    const { x0, y0, x1, y1 } = scene.band;
    ctx.strokeStyle = palette.selection;
    ctx.setLineDash([4, 3]);
    ctx.strokeRect(Math.min(x0, x1) + 0.5, Math.min(y0, y1) + 0.5, Math.abs(x1 - x0), Math.abs(y1 - y0));
    ctx.setLineDash([]);
  }

  if (scene.playheadMs === null) return;
  const playheadX = Math.round(msToX(view, scene.playheadMs));
  if (playheadX >= 0 && playheadX <= width) {
    ctx.fillStyle = palette.playhead;
    ctx.fillRect(playheadX, 0, 1, height);
  }
}

/** The regions in layers, each layer for every region at once: bodies, then contents, then
    outlines. A canvas without a real graphics card (the web view's software or emulated
    GPU rendering) pays for each separate path it fills far more than for the points in it,
    so every waveform of a frame goes into one path (one more for the muted regions). Where
    regions overlap, both waveforms show over both bodies. */
function drawRegions(ctx: CanvasRenderingContext2D, scene: TimelineScene, rects: readonly RegionRect[], fromX: number, toX: number): void {
  const { palette } = scene;
  const colours = rects.map((rect) => regionColour(rect, scene.rows[rect.row], palette));

  for (const muted of [false, true]) {
    ctx.globalAlpha = muted ? 0.25 : 0.55;
    rects.forEach((rect, i) => {
      if (rect.region.muted !== muted) return;
      ctx.fillStyle = colours[i];
      ctx.fillRect(rect.x, rect.y, rect.w, rect.h);
    });
  }

  const waves = { loud: new Path2D(), quiet: new Path2D() };
  const fades = { loud: new Path2D(), quiet: new Path2D() };
  for (const rect of rects) {
    const { region } = rect;
    const layer = region.muted ? "quiet" : "loud";
    traceFades(fades[layer], scene.view, rect);
    if (region.notes) miniNotes.paint(ctx, rect, scene.map, scene.view.pxPerMs, ctx.getTransform?.().a ?? 1, palette.waveform);
    else if (region.audioMissing) {
      ctx.globalAlpha = region.muted ? 0.4 : 1;
      ctx.fillStyle = palette.missing;
      ctx.font = "11px system-ui, sans-serif";
      if (rect.w > 12) ctx.fillText("audio missing", rect.x + 4, rect.y + rect.h / 2 + 4, rect.w - 8);
    } else {
      const peaks = scene.peaksOf(region);
      if (peaks) traceRegionWaveform(waves[layer], scene, rect, peaks, fromX, toX);
    }
  }
  ctx.fillStyle = palette.waveform;
  ctx.strokeStyle = palette.waveform;
  for (const layer of ["loud", "quiet"] as const) {
    ctx.globalAlpha = layer === "quiet" ? 0.4 : 1;
    ctx.fill(waves[layer]);
    ctx.stroke(fades[layer]);
  }

  // The handles show on the selected regions; the pointer finds them on any region.
  const size = HANDLE_BAND_PX / 2;
  for (const rect of rects) {
    if (!scene.selected.has(rect.region.id)) continue;
    const { fadeInPx, fadeOutPx } = fadeExtents(scene.view, rect);
    const { fadeInX, fadeOutX } = fadeHandleXs(rect, fadeInPx, fadeOutPx);
    ctx.globalAlpha = rect.region.muted ? 0.4 : 1;
    ctx.fillRect(fadeInX - size / 2, rect.y + 1, size, size);
    ctx.fillRect(fadeOutX - size / 2, rect.y + 1, size, size);
  }
  ctx.globalAlpha = 1;

  rects.forEach((rect, i) => {
    const isSelected = scene.selected.has(rect.region.id);
    ctx.strokeStyle = isSelected ? palette.selection : colours[i];
    ctx.lineWidth = isSelected ? 2 : 1;
    ctx.strokeRect(rect.x + 0.5, rect.y + 0.5, rect.w - 1, rect.h - 1);
  });
  ctx.lineWidth = 1;
}

function regionColour(rect: RegionRect, row: TrackRow | undefined, palette: Palette): string {
  const { color, recording } = rect.region;
  if (recording) return palette.record;
  return color ? `#${color.replace(/^#/, "")}` : row?.color ? `#${row.color}` : palette.region;
}

/** Anything that takes path commands: a canvas context or a Path2D. */
export interface PathSink {
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  closePath(): void;
}

/** One channel's waveform as a closed outline: the maxima of columns `first`..`last` left
    to right, then the minima back; column c lies at x0 + c. A column narrower than a pixel
    still shows as a hairline. */
export function traceWaveform(sink: PathSink, column: Float32Array, first: number, last: number, x0: number, middle: number, half: number): void {
  if (last < first) return;
  sink.moveTo(x0 + first + 0.5, middle - column[first * 2 + 1] * half - 0.5);
  for (let c = first + 1; c <= last; ++c) sink.lineTo(x0 + c + 0.5, middle - column[c * 2 + 1] * half - 0.5);
  for (let c = last; c >= first; --c) sink.lineTo(x0 + c + 0.5, middle - column[c * 2] * half + 0.5);
  sink.closePath();
}

/** The waveform of a region between x = `fromX` and `toX` (whole pixels). */
function traceRegionWaveform(sink: PathSink, scene: TimelineScene, rect: RegionRect, peaks: Peaks, fromX: number, toX: number): void {
  const { view, map } = scene;
  const { region } = rect;
  const left = Math.max(fromX, Math.floor(rect.x));
  const right = Math.min(toX, Math.ceil(rect.x + rect.w));
  if (right <= left) return;

  const startMs = map.ticksToMillis(region.startTicks);
  const loopMs = region.loopEnabled ? region.loopLengthMillis ?? (region.clipDurationMillis ?? peaks.durationMs) - region.offsetMillis : null;
  const gain = dbToGain(region.clipGainDb);
  const msPerColumn = 1 / view.pxPerMs;
  const channels = peaks.minsRight && peaks.maxesRight ? [[peaks.mins, peaks.maxes], [peaks.minsRight, peaks.maxesRight]] : [[peaks.mins, peaks.maxes]];

  // Columns of the whole region, from its own start, come from the cache when the region
  // is not too wide; otherwise only the visible ones are worked out.
  const wholeColumns = Math.ceil(rect.w);
  let first = 0;
  let columns: Float32Array[];
  if (wholeColumns <= MAX_CACHED_COLUMNS) {
    const key = `${region.id}|${identityOf(peaks)}|${view.pxPerMs}|${region.startTicks}|${region.endTicks}|${region.offsetMillis}|${gain}|${loopMs}`;
    columns = columnCache.get(key, () =>
      channels.map(([mins, maxes]) =>
        peakColumns(mins, maxes, peaks.intervalMs, { sourceStartMs: region.offsetMillis, msPerColumn, columns: wholeColumns, loopMs, loopStartMs: region.offsetMillis, gain }),
      ),
    );
    first = Math.max(0, Math.floor(left - rect.x));
  } else {
    const span = { sourceStartMs: region.offsetMillis + (view.scrollMs + left / view.pxPerMs - startMs), msPerColumn, columns: right - left, loopMs, loopStartMs: region.offsetMillis, gain };
    columns = channels.map(([mins, maxes]) => peakColumns(mins, maxes, peaks.intervalMs, span));
  }
  const originX = wholeColumns <= MAX_CACHED_COLUMNS ? rect.x : left;
  const last = Math.min(columns[0].length / 2, Math.ceil(right - originX)) - 1;

  const laneHeight = rect.h / channels.length;
  columns.forEach((column, channel) => {
    traceWaveform(sink, column, first, last, originX, rect.y + laneHeight * (channel + 0.5), laneHeight / 2 - 1);
  });
}

/** Regions wider than this (pixels at the current zoom) are not cached. */
const MAX_CACHED_COLUMNS = 8192;
/** Bytes of columns kept: a screenful of stereo waveforms is a few hundred kilobytes, so
    this holds the regions on screen at several dozen zoom levels and scroll positions. */
const COLUMN_CACHE_BYTES = 16 * 1024 * 1024;
const columnCache = new ColumnCache<Float32Array[]>(COLUMN_CACHE_BYTES, (channels) => channels.reduce((bytes, column) => bytes + column.byteLength, 0));
const miniNotes = new MiniNotePainter();

/** The fades of a region in pixels; fades longer than the region (a region trimmed after
    its fade was set) end at its edge. */
function fadeExtents(view: TimelineView, rect: RegionRect): { fadeInPx: number; fadeOutPx: number } {
  const { region } = rect;
  return {
    fadeInPx: Math.min(rect.w, Math.max(region.fadeInMillis, region.crossfadeInMillis) * view.pxPerMs),
    fadeOutPx: Math.min(rect.w, region.fadeOutMillis * view.pxPerMs),
  };
}

/** Fade curves as lines from silence to full level, and the crossfade as a cross. */
function traceFades(path: Path2D, view: TimelineView, rect: RegionRect): void {
  const { fadeInPx: fadeIn, fadeOutPx: fadeOut } = fadeExtents(view, rect);
  const bottom = rect.y + rect.h;
  if (fadeIn > 0) {
    path.moveTo(rect.x, bottom);
    path.lineTo(rect.x + fadeIn, rect.y);
    if (rect.region.crossfadeInMillis > 0) {
      path.moveTo(rect.x, rect.y);
      path.lineTo(rect.x + fadeIn, bottom);
    }
  }
  if (fadeOut > 0) {
    path.moveTo(rect.x + rect.w - fadeOut, rect.y);
    path.lineTo(rect.x + rect.w, bottom);
  }
}

/** The fade handle offsets of a region, in pixels, as the hit test needs them. */
export function fadePixels(view: TimelineView) {
  return (rect: RegionRect) => ({
    fadeInPx: Math.max(rect.region.fadeInMillis, rect.region.crossfadeInMillis) * view.pxPerMs,
    fadeOutPx: rect.region.fadeOutMillis * view.pxPerMs,
  });
}
