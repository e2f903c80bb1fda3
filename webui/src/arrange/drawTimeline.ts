import type { TempoMap } from "../time/timeline";
import { msToX, ticksToX, rowTop, type RegionRect, type TimelineView } from "./geometry";
import { gridLines } from "./grid";
import { fadeHandleXs, HANDLE_BAND_PX } from "./hitTest";
import type { RegionView, TrackRow } from "./model";
import { dbToGain, peakColumns, type Peaks } from "./peaks";
import type { Box } from "./selection";
import { ColumnCache, identityOf } from "./columnCache";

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
  };
}

export interface TimelineScene {
  width: number;
  height: number;
  map: TempoMap;
  view: TimelineView;
  rows: readonly TrackRow[];
  rects: readonly RegionRect[];
  selected: ReadonlySet<string>;
  peaksOf: (region: RegionView) => Peaks | null;
  loop: { startMs: number; endMs: number } | null;
  playheadMs: number;
  band: Box | null;
  drop: { x: number; row: number } | null;
  palette: Palette;
}

/** Draws the lanes, the grid, the loop range, the regions, a rubber band, a drop
    indicator and the playhead, in CSS pixels (the caller scales for the device). */
export function drawTimeline(ctx: CanvasRenderingContext2D, scene: TimelineScene): void {
  const { width, height, view, palette } = scene;
  ctx.fillStyle = palette.background;
  ctx.fillRect(0, 0, width, height);

  scene.rows.forEach((_, i) => {
    const top = rowTop(view, i);
    if (top > height || top + view.laneHeight < 0) return;
    ctx.fillStyle = i % 2 ? palette.laneAlt : palette.lane;
    ctx.fillRect(0, top, width, view.laneHeight);
  });

  if (scene.loop) {
    const x0 = msToX(view, scene.loop.startMs);
    ctx.fillStyle = palette.loop;
    ctx.fillRect(x0, 0, msToX(view, scene.loop.endMs) - x0, height);
  }

  for (const line of gridLines(scene.map, view, width)) {
    ctx.fillStyle = line.kind === "bar" ? palette.bar : palette.grid;
    ctx.fillRect(Math.round(line.x), 0, 1, height);
  }

  for (const rect of scene.rects) {
    if (rect.x > width || rect.x + rect.w < 0 || rect.y > height || rect.y + rect.h < 0) continue;
    drawRegion(ctx, scene, rect, scene.rows[rect.row]);
  }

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

  const playheadX = Math.round(msToX(view, scene.playheadMs));
  if (playheadX >= 0 && playheadX <= width) {
    ctx.fillStyle = palette.playhead;
    ctx.fillRect(playheadX, 0, 1, height);
  }
}

function drawRegion(ctx: CanvasRenderingContext2D, scene: TimelineScene, rect: RegionRect, row: TrackRow | undefined): void {
  const { region } = rect;
  const { palette } = scene;
  const colour = region.color ? `#${region.color.replace(/^#/, "")}` : row?.color ? `#${row.color}` : palette.region;

  // Everything below stays inside the region's rectangle by itself: no clip, which is
  // costly on a software canvas.
  ctx.globalAlpha = region.muted ? 0.25 : 0.55;
  ctx.fillStyle = colour;
  ctx.fillRect(rect.x, rect.y, rect.w, rect.h);
  ctx.globalAlpha = region.muted ? 0.4 : 1;

  if (region.notes) drawNotes(ctx, scene, rect);
  else if (region.audioMissing) {
    ctx.fillStyle = palette.missing;
    ctx.font = "11px system-ui, sans-serif";
    if (rect.w > 12) ctx.fillText("audio missing", rect.x + 4, rect.y + rect.h / 2 + 4, rect.w - 8);
  } else {
    const peaks = scene.peaksOf(region);
    if (peaks) drawWaveform(ctx, scene, rect, peaks);
  }

  drawFades(ctx, scene, rect);
  ctx.globalAlpha = 1;

  const isSelected = scene.selected.has(region.id);
  ctx.strokeStyle = isSelected ? palette.selection : colour;
  ctx.lineWidth = isSelected ? 2 : 1;
  ctx.strokeRect(rect.x + 0.5, rect.y + 0.5, rect.w - 1, rect.h - 1);
  ctx.lineWidth = 1;
}

function drawWaveform(ctx: CanvasRenderingContext2D, scene: TimelineScene, rect: RegionRect, peaks: Peaks): void {
  const { view, map, width } = scene;
  const { region } = rect;
  const left = Math.max(0, Math.floor(rect.x));
  const right = Math.min(width, Math.ceil(rect.x + rect.w));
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
    const key = [region.id, identityOf(peaks), view.pxPerMs, region.startTicks, region.endTicks, region.offsetMillis, gain, loopMs].join("|");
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
  ctx.fillStyle = scene.palette.waveform;
  columns.forEach((column, channel) => {
    const middle = rect.y + laneHeight * (channel + 0.5);
    const half = laneHeight / 2 - 1;
    // One outline per channel: the maxima left to right, then the minima back. A column
    // narrower than a pixel still shows as a hairline.
    ctx.beginPath();
    for (let c = first; c <= last; ++c) ctx.lineTo(originX + c + 0.5, middle - column[c * 2 + 1] * half - 0.5);
    for (let c = last; c >= first; --c) ctx.lineTo(originX + c + 0.5, middle - column[c * 2] * half + 0.5);
    ctx.closePath();
    ctx.fill();
  });
}

/** Regions wider than this (pixels at the current zoom) are not cached. */
const MAX_CACHED_COLUMNS = 8192;
const columnCache = new ColumnCache<Float32Array[]>(2048);

function drawNotes(ctx: CanvasRenderingContext2D, scene: TimelineScene, rect: RegionRect): void {
  const notes = rect.region.notes ?? [];
  if (notes.length === 0) return;
  let low = Math.min(...notes.map((n) => n.pitch));
  let high = Math.max(...notes.map((n) => n.pitch));
  if (high - low < 12) {
    const middle = (low + high) / 2;
    low = middle - 6;
    high = middle + 6;
  }
  const noteHeight = Math.max(1, (rect.h - 4) / (high - low + 1));
  const contentStart = rect.region.startTicks - rect.region.offsetTicks;
  ctx.fillStyle = scene.palette.waveform;
  for (const note of notes) {
    const x0 = Math.max(rect.x, ticksToX(scene.map, scene.view, contentStart + note.startTicks));
    const x1 = Math.min(rect.x + rect.w, ticksToX(scene.map, scene.view, contentStart + note.startTicks + note.durationTicks));
    if (x1 <= x0) continue;
    const y = rect.y + 2 + (high - note.pitch) * noteHeight;
    ctx.globalAlpha = note.muted ? 0.3 : 0.9;
    ctx.fillRect(x0, y, Math.max(1, x1 - x0), Math.max(1, noteHeight - 1));
  }
  ctx.globalAlpha = 1;
}

/** Fade curves as lines from silence to full level, the crossfade as a cross, and the
    handles that drag them. */
function drawFades(ctx: CanvasRenderingContext2D, scene: TimelineScene, rect: RegionRect): void {
  const { region } = rect;
  const px = scene.view.pxPerMs;
  // Fades longer than the region (a region trimmed after its fade was set) end at its edge.
  const fadeIn = Math.min(rect.w, Math.max(region.fadeInMillis, region.crossfadeInMillis) * px);
  const fadeOut = Math.min(rect.w, region.fadeOutMillis * px);
  const bottom = rect.y + rect.h;
  ctx.strokeStyle = scene.palette.waveform;
  if (fadeIn > 0 || fadeOut > 0) ctx.beginPath();
  if (fadeIn > 0) {
    ctx.moveTo(rect.x, bottom);
    ctx.lineTo(rect.x + fadeIn, rect.y);
    if (region.crossfadeInMillis > 0) {
      ctx.moveTo(rect.x, rect.y);
      ctx.lineTo(rect.x + fadeIn, bottom);
    }
  }
  if (fadeOut > 0) {
    ctx.moveTo(rect.x + rect.w - fadeOut, rect.y);
    ctx.lineTo(rect.x + rect.w, bottom);
  }
  if (fadeIn > 0 || fadeOut > 0) ctx.stroke();

  // The handles show on the selected regions; the pointer finds them on any region.
  if (!scene.selected.has(region.id)) return;
  const { fadeInX, fadeOutX } = fadeHandleXs(rect, fadeIn, fadeOut);
  ctx.fillStyle = scene.palette.waveform;
  const size = HANDLE_BAND_PX / 2;
  ctx.fillRect(fadeInX - size / 2, rect.y + 1, size, size);
  ctx.fillRect(fadeOutX - size / 2, rect.y + 1, size, size);
}

/** The fade handle offsets of a region, in pixels, as the hit test needs them. */
export function fadePixels(view: TimelineView) {
  return (rect: RegionRect) => ({
    fadeInPx: Math.max(rect.region.fadeInMillis, rect.region.crossfadeInMillis) * view.pxPerMs,
    fadeOutPx: rect.region.fadeOutMillis * view.pxPerMs,
  });
}
