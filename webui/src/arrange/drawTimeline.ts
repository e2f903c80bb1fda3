import type { TempoMap } from "../time/timeline";
import { msToX, ticksToX, rowTop, type RegionRect, type TimelineView } from "./geometry";
import { gridLines } from "./grid";
import { fadeHandleXs, HANDLE_BAND_PX } from "./hitTest";
import type { RegionView, TrackRow } from "./model";
import { dbToGain, peakColumns, type Peaks } from "./peaks";
import type { Box } from "./selection";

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

  ctx.save();
  ctx.beginPath();
  ctx.rect(rect.x, rect.y, rect.w, rect.h);
  ctx.clip();

  ctx.globalAlpha = region.muted ? 0.25 : 0.55;
  ctx.fillStyle = colour;
  ctx.fillRect(rect.x, rect.y, rect.w, rect.h);
  ctx.globalAlpha = region.muted ? 0.4 : 1;

  if (region.notes) drawNotes(ctx, scene, rect);
  else if (region.audioMissing) {
    ctx.fillStyle = palette.missing;
    ctx.font = "11px system-ui, sans-serif";
    ctx.fillText("audio missing", rect.x + 4, rect.y + rect.h / 2 + 4);
  } else {
    const peaks = scene.peaksOf(region);
    if (peaks) drawWaveform(ctx, scene, rect, peaks);
  }

  drawFades(ctx, scene, rect);
  ctx.restore();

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
  const span = {
    sourceStartMs: region.offsetMillis + (view.scrollMs + left / view.pxPerMs - startMs),
    msPerColumn: 1 / view.pxPerMs,
    columns: right - left,
    loopMs: region.loopEnabled ? region.loopLengthMillis ?? (region.clipDurationMillis ?? peaks.durationMs) - region.offsetMillis : null,
    loopStartMs: region.offsetMillis,
    gain: dbToGain(region.clipGainDb),
  };

  const channels = peaks.minsRight && peaks.maxesRight ? [[peaks.mins, peaks.maxes], [peaks.minsRight, peaks.maxesRight]] : [[peaks.mins, peaks.maxes]];
  const laneHeight = rect.h / channels.length;
  ctx.fillStyle = scene.palette.waveform;
  channels.forEach(([mins, maxes], channel) => {
    const columns = peakColumns(mins, maxes, peaks.intervalMs, span);
    const middle = rect.y + laneHeight * (channel + 0.5);
    const half = laneHeight / 2 - 1;
    // One outline per channel: the maxima left to right, then the minima back. A column
    // narrower than a pixel still shows as a hairline.
    ctx.beginPath();
    for (let c = 0; c < span.columns; ++c) ctx.lineTo(left + c + 0.5, middle - columns[c * 2 + 1] * half - 0.5);
    for (let c = span.columns - 1; c >= 0; --c) ctx.lineTo(left + c + 0.5, middle - columns[c * 2] * half + 0.5);
    ctx.closePath();
    ctx.fill();
  });
}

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
    const x0 = ticksToX(scene.map, scene.view, contentStart + note.startTicks);
    const x1 = ticksToX(scene.map, scene.view, contentStart + note.startTicks + note.durationTicks);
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
  const fadeIn = Math.max(region.fadeInMillis, region.crossfadeInMillis) * px;
  const fadeOut = region.fadeOutMillis * px;
  const bottom = rect.y + rect.h;
  ctx.strokeStyle = scene.palette.waveform;
  ctx.beginPath();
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
  ctx.stroke();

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
