import type { TempoMap } from "../time/timeline";
import type { MidiRegion } from "./model";
import { noteKey, passCount, pitchToY, ticksToX, type NoteRect, type RollView } from "./rollGeometry";

/** The colours of the piano roll, from the theme's custom properties. */
export interface RollPalette {
  background: string;
  blackKeyRow: string;
  rowLine: string;
  grid: string;
  beat: string;
  bar: string;
  outside: string;
  note: string;
  noteBorder: string;
  selected: string;
  ghost: string;
  dimmed: string;
  playhead: string;
  band: string;
}

export function rollPaletteFrom(style: CSSStyleDeclaration): RollPalette {
  const v = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
  return {
    background: v("--lane", "#1b1e24"),
    blackKeyRow: v("--lane-alt", "#1f232a"),
    rowLine: v("--grid", "#262a33"),
    grid: v("--grid", "#262a33"),
    beat: v("--grid", "#2c313b"),
    bar: v("--grid-bar", "#3a404d"),
    outside: "rgba(0, 0, 0, 0.35)",
    note: v("--region", "#4f9cf9"),
    noteBorder: v("--bg", "#16181d"),
    selected: v("--focus", "#9ecbff"),
    ghost: "rgba(79, 156, 249, 0.35)",
    dimmed: v("--text-muted", "#8fa1b3"),
    playhead: v("--playhead", "#f0b429"),
    band: v("--focus", "#9ecbff"),
  };
}

export const BLACK_KEYS = new Set([1, 3, 6, 8, 10]);

export function isBlackKey(pitch: number): boolean {
  return BLACK_KEYS.has(((pitch % 12) + 12) % 12);
}

/** Grid lines of a view: bars, beats and grid steps in timeline ticks, each with its x. */
export function rollGridLines(map: TempoMap, view: RollView, width: number, stepTicks: number | null): { x: number; kind: "bar" | "beat" | "step" }[] {
  const lines: { x: number; kind: "bar" | "beat" | "step" }[] = [];
  const fromMs = view.scrollMs;
  const toMs = view.scrollMs + width / view.pxPerMs;
  const from = map.millisToTicks(fromMs);
  const to = map.millisToTicks(toMs);
  const beat = map.ticksPerBeat;
  const bar = map.ticksPerBar;
  // The finest lines that stay at least 6 pixels apart.
  const pxPerTick = (ticksToX(map, view, from + bar) - ticksToX(map, view, from)) / bar;
  const candidates = [stepTicks, beat, bar].filter((s): s is number => s !== null && s > 0);
  const stride = candidates.find((s) => s * pxPerTick >= 6) ?? bar * Math.ceil(6 / Math.max(1e-9, bar * pxPerTick));
  for (let t = Math.floor(from / stride) * stride; t <= to; t += stride) {
    if (t < 0) continue;
    const onBar = Math.abs(t / bar - Math.round(t / bar)) < 1e-6;
    const onBeat = Math.abs(t / beat - Math.round(t / beat)) < 1e-6;
    lines.push({ x: ticksToX(map, view, t), kind: onBar ? "bar" : onBeat ? "beat" : "step" });
  }
  return lines;
}

export interface RollScene {
  width: number;
  height: number;
  map: TempoMap;
  view: RollView;
  regions: readonly MidiRegion[];
  /** The region new notes go into; the others' notes are dimmed. */
  targetRegionId: string | null;
  rects: readonly NoteRect[];
  selected: ReadonlySet<string>;
  stepTicks: number | null;
  playheadTicks: number | null;
  band: { x0: number; y0: number; x1: number; y1: number } | null;
  palette: RollPalette;
}

/** Opacities are drawn in steps of 1/64: notes of one colour and step share one path. */
const ALPHA_STEPS = 64;
const STYLES = ["dimmed", "note", "selected"] as const;

/** The notes in a handful of draw calls, whatever their number: one filled path per colour
    and opacity (the other regions' notes first, selected notes last, so they lie on top), then every border in one stroke. */
function drawNotes(ctx: CanvasRenderingContext2D, scene: RollScene): void {
  const { palette } = scene;
  const batches = new Map<number, NoteRect[]>();
  const bordered: NoteRect[] = [];
  for (const rect of scene.rects) {
    const isSelected = rect.pass === 0 && scene.selected.size > 0 && scene.selected.has(noteKey(rect.region.id, rect.note.id));
    const isTarget = scene.targetRegionId === null || rect.region.id === scene.targetRegionId;
    const alpha = rect.pass > 0 ? 0.35 : isTarget ? (rect.note.muted ? 0.35 : 0.45 + 0.55 * (rect.note.velocity / 127)) : 0.3;
    const style = isSelected ? 2 : isTarget ? 1 : 0;
    const key = style * (ALPHA_STEPS + 1) + Math.round(Math.min(1, Math.max(0, alpha)) * ALPHA_STEPS);
    let batch = batches.get(key);
    if (!batch) batches.set(key, (batch = []));
    batch.push(rect);
    if (rect.w > 3) bordered.push(rect);
  }

  for (const key of [...batches.keys()].sort((a, b) => a - b)) {
    ctx.globalAlpha = (key % (ALPHA_STEPS + 1)) / ALPHA_STEPS;
    ctx.fillStyle = palette[STYLES[Math.floor(key / (ALPHA_STEPS + 1))]];
    ctx.beginPath();
    for (const rect of batches.get(key)!) ctx.rect(rect.x, rect.y + 1, rect.w, rect.h - 2);
    ctx.fill();
  }
  ctx.globalAlpha = 1;

  if (bordered.length > 0) {
    ctx.strokeStyle = palette.noteBorder;
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (const rect of bordered) ctx.rect(rect.x + 0.5, rect.y + 1.5, rect.w - 1, rect.h - 3);
    ctx.stroke();
  }
}

/** Draws the rows, the grid, the regions' spans, the notes and the playhead. */
export function drawPianoRoll(ctx: CanvasRenderingContext2D, scene: RollScene): void {
  const { width, height, view, map, palette } = scene;
  ctx.fillStyle = palette.background;
  ctx.fillRect(0, 0, width, height);

  // Rows: black keys darker, a line under every C.
  for (let pitch = 0; pitch < 128; ++pitch) {
    const y = pitchToY(view, pitch);
    if (y + view.keyHeight < 0 || y > height) continue;
    if (isBlackKey(pitch)) {
      ctx.fillStyle = palette.blackKeyRow;
      ctx.fillRect(0, y, width, view.keyHeight);
    }
    if (pitch % 12 === 0) {
      ctx.fillStyle = palette.rowLine;
      ctx.fillRect(0, y + view.keyHeight - 1, width, 1);
    }
  }

  for (const line of rollGridLines(map, view, width, scene.stepTicks)) {
    ctx.fillStyle = line.kind === "bar" ? palette.bar : line.kind === "beat" ? palette.beat : palette.grid;
    ctx.fillRect(Math.round(line.x), 0, 1, height);
  }

  // Outside every shown region the grid is shaded: notes there do not play.
  const spans = scene.regions.map((r) => [ticksToX(map, view, r.startTicks), ticksToX(map, view, r.endTicks)] as const).sort((a, b) => a[0] - b[0]);
  ctx.fillStyle = palette.outside;
  let covered = 0;
  for (const [a, b] of spans) {
    if (a > covered) ctx.fillRect(covered, 0, Math.min(width, a) - covered, height);
    covered = Math.max(covered, b);
  }
  if (covered < width) ctx.fillRect(Math.max(0, covered), 0, width - Math.max(0, covered), height);

  // Loop bodies end where their repeats begin.
  for (const region of scene.regions) {
    if (region.loopLengthTicks === null || passCount(region) < 2) continue;
    ctx.fillStyle = palette.bar;
    for (let pass = 1; pass < passCount(region); ++pass) ctx.fillRect(Math.round(ticksToX(map, view, region.startTicks + pass * region.loopLengthTicks)), 0, 2, height);
  }

  drawNotes(ctx, scene);

  if (scene.band) {
    const { x0, y0, x1, y1 } = scene.band;
    ctx.strokeStyle = palette.band;
    ctx.setLineDash([4, 3]);
    ctx.strokeRect(Math.min(x0, x1) + 0.5, Math.min(y0, y1) + 0.5, Math.abs(x1 - x0), Math.abs(y1 - y0));
    ctx.setLineDash([]);
  }

  if (scene.playheadTicks !== null) {
    const x = ticksToX(map, view, scene.playheadTicks);
    if (x >= 0 && x <= width) {
      ctx.fillStyle = palette.playhead;
      ctx.fillRect(Math.round(x), 0, 1, height);
    }
  }
}
