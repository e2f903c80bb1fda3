import type { TempoMap } from "../time/timeline";
import { ColumnCache, identityOf } from "./columnCache";
import type { RegionRect } from "./geometry";
import type { MiniNote } from "./model";

/** A bar of the mini notes in CSS pixels from the region's top left corner: one note, or
    several notes of one pitch that overlap or touch on screen. */
export interface NoteBar {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The mini notes of a region laid out, the muted ones apart (they are drawn fainter). */
export interface MiniNoteLayout {
  loud: NoteBar[];
  quiet: NoteBar[];
}

/** Where a region's mini notes lie in a region `width` by `height` CSS pixels: the pitch
    range fills the height (a range of less than an octave is widened to one about its
    middle); `xOf` is the x of a content tick from the region's left edge. Notes outside
    the region are cut at its edges or left out. Bars of one pitch that overlap or touch
    are drawn as one, so a dense region is a few bars per pitch row, not one per note. */
export function layoutMiniNotes(notes: readonly MiniNote[], width: number, height: number, xOf: (contentTicks: number) => number): MiniNoteLayout {
  const layout: MiniNoteLayout = { loud: [], quiet: [] };
  if (notes.length === 0) return layout;
  let low = Infinity;
  let high = -Infinity;
  for (const note of notes) {
    if (note.pitch < low) low = note.pitch;
    if (note.pitch > high) high = note.pitch;
  }
  if (high - low < 12) {
    const middle = (low + high) / 2;
    low = middle - 6;
    high = middle + 6;
  }
  const noteHeight = Math.max(1, (height - 4) / (high - low + 1));
  const barHeight = Math.max(1, noteHeight - 1);

  // The bar still open in each pitch row, muted and not; notes come in start order.
  const open = new Map<number, NoteBar>();
  const ordered = isInStartOrder(notes) ? notes : [...notes].sort((a, b) => a.startTicks - b.startTicks);
  for (const note of ordered) {
    const x0 = Math.max(0, xOf(note.startTicks));
    const x1 = Math.min(width, xOf(note.startTicks + note.durationTicks));
    if (x1 <= x0) continue;
    const right = x0 + Math.max(1, x1 - x0);
    const row = note.muted ? -1 - note.pitch : note.pitch;
    const bar = open.get(row);
    if (bar && x0 <= bar.x + bar.w) {
      bar.w = Math.max(bar.w, right - bar.x);
      continue;
    }
    const next = { x: x0, y: 2 + (high - note.pitch) * noteHeight, w: right - x0, h: barHeight };
    open.set(row, next);
    (note.muted ? layout.quiet : layout.loud).push(next);
  }
  return layout;
}

function isInStartOrder(notes: readonly MiniNote[]): boolean {
  for (let i = 1; i < notes.length; ++i) if (notes[i].startTicks < notes[i - 1].startTicks) return false;
  return true;
}

/** Fills the bars of a layout, offset by (x, y): one path for the notes, one for the muted. */
export function fillMiniNotes(ctx: CanvasRenderingContext2D, layout: MiniNoteLayout, x: number, y: number, colour: string): void {
  ctx.fillStyle = colour;
  for (const [bars, alpha] of [[layout.loud, 0.9], [layout.quiet, 0.3]] as const) {
    if (bars.length === 0) continue;
    ctx.globalAlpha = alpha;
    ctx.beginPath();
    for (const bar of bars) ctx.rect(x + bar.x, y + bar.y, bar.w, bar.h);
    ctx.fill();
  }
  ctx.globalAlpha = 1;
}

/** The mini notes of MIDI regions, each region's drawn once into a picture of its own and
    kept for as long as its notes, its size and the scale stay the same: scrolling, the
    playhead and edits of other regions only copy the pictures, and an edit draws the
    edited region's notes alone. A region too wide for a picture is drawn straight on. */
export class MiniNotePainter {
  private readonly pictures: ColumnCache<HTMLCanvasElement>;

  constructor(
    private readonly makeCanvas: () => HTMLCanvasElement = () => document.createElement("canvas"),
    budgetBytes = MINI_NOTE_CACHE_BYTES,
  ) {
    this.pictures = new ColumnCache(budgetBytes, (canvas) => canvas.width * canvas.height * 4);
  }

  /** Draws the notes of `rect`'s region on `ctx`, which is scaled by `ratio` device pixels to
      the CSS pixel with no other transform. */
  paint(ctx: CanvasRenderingContext2D, rect: RegionRect, map: TempoMap, pxPerMs: number, ratio: number, colour: string): void {
    const { region } = rect;
    const notes = region.notes;
    if (!notes || notes.length === 0) return;
    const startMs = map.ticksToMillis(region.startTicks);
    const contentStart = region.startTicks - region.offsetTicks;
    const xOf = (ticks: number) => (map.ticksToMillis(contentStart + ticks) - startMs) * pxPerMs;

    // The picture starts on the device pixel at or left of the region's edge; the part of
    // a pixel between them is drawn into it, so copying it moves nothing off the pixel grid.
    const left = Math.floor(rect.x * ratio);
    const top = Math.floor(rect.y * ratio);
    const phaseX = rect.x * ratio - left;
    const phaseY = rect.y * ratio - top;
    const width = Math.ceil(rect.w * ratio + phaseX);
    const height = Math.ceil(rect.h * ratio + phaseY);
    if (width > MAX_PICTURE_PX || height > MAX_PICTURE_PX) {
      fillMiniNotes(ctx, layoutMiniNotes(notes, rect.w, rect.h, xOf), rect.x, rect.y, colour);
      return;
    }
    const key = `${identityOf(notes)}|${identityOf(map)}|${pxPerMs}|${region.startTicks}|${region.offsetTicks}|${rect.w}|${rect.h}|${ratio}|${phaseX}|${phaseY}|${colour}`;
    const picture = this.pictures.get(key, () => {
      const canvas = this.makeCanvas();
      canvas.width = width;
      canvas.height = height;
      const pictureCtx = canvas.getContext("2d")!;
      pictureCtx.setTransform(ratio, 0, 0, ratio, phaseX, phaseY);
      fillMiniNotes(pictureCtx, layoutMiniNotes(notes, rect.w, rect.h, xOf), 0, 0, colour);
      return canvas;
    });
    ctx.globalAlpha = 1;
    ctx.drawImage(picture, left / ratio, top / ratio, width / ratio, height / ratio);
  }
}

/** The widest or tallest picture kept, in device pixels. */
const MAX_PICTURE_PX = 8192;
/** Pictures kept: a screenful of MIDI regions at a few zoom levels. */
const MINI_NOTE_CACHE_BYTES = 32 * 1024 * 1024;
