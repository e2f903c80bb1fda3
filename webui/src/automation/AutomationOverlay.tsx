import { useMemo } from "preact/hooks";
import type { AutomationLane } from "../bridge/families/automation";
import type { ArrangeState } from "../arrange/arrangeState";
import { rowTop } from "../arrange/geometry";
import { useCanvas } from "../arrange/useCanvas";
import type { LaneEditing } from "./laneEditing";
import { sortedPoints, timeOf, xOfTime, yOfValue, type LaneFrame } from "./laneGeometry";

/** One lane of the scene. While a drag moves the points `from`..`to` (time order) of
    `still.lane`, `lane` differs from it only there: the rest is drawn once for the whole drag
    and only the moving part each frame. */
export interface SceneLane {
  lane: AutomationLane;
  frame: LaneFrame;
  selected: ReadonlySet<number>;
  still?: { lane: AutomationLane; from: number; to: number };
}

export interface LaneScene {
  width: number;
  height: number;
  lanes: SceneLane[];
  band: { x0: number; y0: number; x1: number; y1: number } | null;
  label: { text: string; x: number; y: number } | null;
  colours: { line: string; point: string; selected: string; text: string; panel: string };
}

/** The automation lanes drawn over the timeline's lane rows: each lane's line and points
    (the selected ones marked), a bypassed lane dimmed, a band while points are being
    selected and the value under the hand while a point moves. Takes no pointer events:
    the timeline hands them to the lane editing. */
export function AutomationOverlay({ state, editing }: { state: ArrangeState; editing: LaneEditing }) {
  const colours = useMemo(() => {
    const style = getComputedStyle(document.documentElement);
    const v = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
    return { line: v("--warning", "#f0b429"), point: v("--text", "#d8dbe2"), selected: v("--focus", "#9ecbff"), text: v("--text", "#d8dbe2"), panel: v("--panel-raised", "#282c35") };
  }, []);

  const layer = useMemo(() => new StillLayer(), []);
  const canvas = useCanvas<LaneScene>(
    (width, height) => {
      const view = state.view.value;
      const map = state.context.store.tempoMap.value;
      const rows = state.rows.value;
      const tracks = state.trackRows.value;
      const preview = editing.preview.value;
      const chosen = editing.selection.value;
      const lanes: LaneScene["lanes"] = [];
      rows.forEach((row, index) => {
        if (!row.lane?.laneId) return;
        const top = rowTop(view, index);
        if (top > height || top + view.laneHeight < 0) return;
        const track = tracks.find((t) => t.id === row.lane!.trackId);
        const stored = track?.automationLanes.find((l) => String(l.id) === row.lane!.laneId) as AutomationLane | undefined;
        if (!track || !stored) return;
        const previewed = preview?.lane.id === stored.id ? preview : null;
        const lane = previewed?.lane ?? stored;
        lanes.push({
          lane,
          frame: { map, view, timeBase: track.timeBase, top, height: view.laneHeight },
          selected: chosen?.laneId === lane.id ? chosen.indices : new Set(),
          still: previewed?.still,
        });
      });
      const label = preview?.label && preview.at ? { text: preview.label, x: preview.at.x, y: preview.at.y } : null;
      return { width, height, lanes, band: editing.band.value, label, colours };
    },
    (ctx, scene) => drawLanes(ctx, scene, layer),
  );

  return <canvas ref={canvas} class="automation-overlay" aria-hidden="true" />;
}

/** Draws the scene. `layer` keeps the still part of a lane being dragged between frames;
    without it every lane is drawn whole. */
export function drawLanes(ctx: CanvasRenderingContext2D, scene: LaneScene, layer?: StillLayer): void {
  const { width, height, colours } = scene;
  ctx.clearRect(0, 0, width, height);
  let layered = false;
  for (const entry of scene.lanes) {
    const { lane, frame, still } = entry;
    const cached = still && layer && !lane.bypassed && still.lane.points.length === lane.points.length ? layer : null;
    if (!cached || !still) {
      drawLane(ctx, entry, width, colours, "whole");
      continue;
    }
    layered = true;
    const ratio = ctx.getTransform().a || 1;
    cached.blit(ctx, [still.lane, still.from, still.to, frame.top, frame.height, frame.view, frame.map, frame.timeBase, width, height, ratio, entry.selected, colours], width, height, ratio, (layerCtx) =>
      drawLane(layerCtx, { ...entry, lane: still.lane }, width, colours, "still"),
    );
    drawLane(ctx, entry, width, colours, "moving");
  }
  // No drag under way: the layer's pixels go.
  if (!layered) layer?.release();
  if (scene.band) {
    const { x0, y0, x1, y1 } = scene.band;
    ctx.strokeStyle = colours.selected;
    ctx.setLineDash([3, 3]);
    ctx.strokeRect(Math.min(x0, x1), Math.min(y0, y1), Math.abs(x1 - x0), Math.abs(y1 - y0));
    ctx.setLineDash([]);
  }
  if (scene.label) {
    ctx.font = "12px system-ui, sans-serif";
    const w = ctx.measureText(scene.label.text).width + 10;
    const x = Math.min(width - w - 2, scene.label.x + 10);
    const y = Math.max(2, scene.label.y - 24);
    ctx.fillStyle = colours.panel;
    ctx.fillRect(x, y, w, 18);
    ctx.fillStyle = colours.text;
    ctx.fillText(scene.label.text, x + 5, y + 13);
  }
}

/** One lane's line and squares: "whole"; or, of a drag's lane, the part that stays
    ("still": all but the moving points and their two segments each side) or the part that
    moves (those points, their squares and the segments to their neighbours). */
function drawLane(ctx: CanvasRenderingContext2D, entry: SceneLane, width: number, colours: LaneScene["colours"], part: "whole" | "still" | "moving"): void {
  const { lane, frame, selected } = entry;
  const points = sortedPoints(lane);
  const n = points.length;
  ctx.save();
  ctx.beginPath();
  ctx.rect(0, frame.top, width, frame.height);
  ctx.clip();
  ctx.globalAlpha = lane.bypassed ? 0.4 : 1;
  ctx.strokeStyle = colours.line;
  ctx.lineWidth = 1.5;
  ctx.setLineDash(lane.bypassed ? [4, 4] : []);
  ctx.beginPath();
  if (n === 0) {
    const y = yOfValue(frame, lane, lane.target.defaultValue);
    ctx.moveTo(0, y);
    ctx.lineTo(width, y);
    ctx.stroke();
    ctx.restore();
    return;
  }
  const stepped = lane.target.valueKind === "boolean";
  const xs = new Float64Array(n).fill(NaN);
  const ys = new Float64Array(n).fill(NaN);
  const xAt = (i: number) => (Number.isNaN(xs[i]) ? (xs[i] = xOfTime(frame, timeOf(points[i]))) : xs[i]);
  const yAt = (i: number) => (Number.isNaN(ys[i]) ? (ys[i] = yOfValue(frame, lane, points[i].value)) : ys[i]);
  const path = new ColumnPath(ctx);
  /** The line through points a..b; from the left edge when a is the first point, to the
      right edge when b is the last. */
  const stroke = (a: number, b: number) => {
    if (a > b) return;
    let y = yAt(a);
    path.moveTo(a === 0 ? Math.min(0, xAt(a)) : xAt(a), y);
    path.lineTo(xAt(a), y);
    for (let i = a + 1; i <= b; ++i) {
      if (stepped) path.lineTo(xAt(i), y);
      path.lineTo(xAt(i), (y = yAt(i)));
    }
    if (b === n - 1) path.lineTo(Math.max(width, xAt(b)), y);
  };
  // Dense points fall on the same pixels: a square the same as the one just drawn is not
  // drawn again.
  let lastX = NaN;
  let lastY = NaN;
  let lastFill = "";
  const squares = (a: number, b: number) => {
    for (let i = a; i <= b; ++i) {
      const x = xAt(i);
      if (x < -6 || x > width + 6) continue;
      const px = Math.round(x) - 3;
      const py = Math.round(yAt(i)) - 3;
      const fill = selected.has(i) ? colours.selected : colours.point;
      if (px === lastX && py === lastY && fill === lastFill) continue;
      if (fill !== lastFill) ctx.fillStyle = fill;
      ctx.fillRect(px, py, 7, 7);
      lastX = px;
      lastY = py;
      lastFill = fill;
    }
  };

  if (part === "moving") {
    const { from, to } = entry.still!;
    stroke(Math.max(0, from - 1), Math.min(n - 1, to + 1));
    path.end();
    ctx.stroke();
    squares(from, to);
    ctx.restore();
    return;
  }

  // The points drawn: from the last one before the view to the first one after it, so the
  // segments that cross its edges are drawn and the rest outside it is not; squares show a
  // few pixels past the edges.
  let first = 0;
  while (first + 1 < n && xAt(first + 1) < 0) ++first;
  let last = first;
  while (last + 1 < n && xAt(last) <= width) ++last;
  let from = first;
  while (from > 0 && xAt(from - 1) >= -6) --from;
  let to = last;
  while (to + 1 < n && xAt(to + 1) <= width + 6) ++to;
  if (part === "whole") {
    stroke(first, last);
    path.end();
    ctx.stroke();
    ctx.setLineDash([]);
    squares(from, to);
  } else {
    const moving = entry.still!;
    stroke(first, Math.min(moving.from - 1, last));
    stroke(Math.max(moving.to + 1, first), last);
    path.end();
    ctx.stroke();
    ctx.setLineDash([]);
    squares(from, Math.min(moving.from - 1, to));
    squares(Math.max(moving.to + 1, from), to);
  }
  ctx.restore();
}

/** The still part of a dragged lane, drawn once into a canvas of its own and copied onto
    the overlay each frame until what it shows changes. */
export class StillLayer {
  private canvas: HTMLCanvasElement | null = null;
  private key: readonly unknown[] = [];

  blit(ctx: CanvasRenderingContext2D, key: readonly unknown[], width: number, height: number, ratio: number, draw: (ctx: CanvasRenderingContext2D) => void): void {
    const same = key.length === this.key.length && key.every((part, i) => part === this.key[i]);
    if (!same || !this.canvas) {
      this.canvas ??= document.createElement("canvas");
      this.canvas.width = Math.max(1, Math.round(width * ratio));
      this.canvas.height = Math.max(1, Math.round(height * ratio));
      const layerCtx = this.canvas.getContext("2d");
      if (!layerCtx) return;
      layerCtx.setTransform(ratio, 0, 0, ratio, 0, 0);
      layerCtx.clearRect(0, 0, width, height);
      draw(layerCtx);
      this.key = key;
    }
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(this.canvas, 0, 0);
    ctx.restore();
  }

  release(): void {
    if (!this.canvas) return;
    this.canvas.width = 0;
    this.canvas.height = 0;
    this.canvas = null;
    this.key = [];
  }
}

/** A polyline given to the canvas with, of the vertices that fall in one pixel column, only
    the first, the highest, the lowest and the last: its stroke covers the pixels of the
    whole line, at no more than four vertices a column however dense the lane. */
export class ColumnPath {
  private column = NaN;
  private started = false;
  private readonly first = { x: 0, y: 0 };
  private readonly last = { x: 0, y: 0 };
  private readonly top = { x: 0, y: 0 };
  private readonly bottom = { x: 0, y: 0 };
  /** Whether the column's highest vertex came before its lowest. */
  private topFirst = true;

  constructor(private readonly ctx: Pick<CanvasRenderingContext2D, "moveTo" | "lineTo">) {}

  moveTo(x: number, y: number): void {
    this.end();
    this.started = false;
    this.lineTo(x, y);
  }

  lineTo(x: number, y: number): void {
    const column = Math.floor(x);
    if (column !== this.column) {
      this.end();
      this.column = column;
      set(this.first, x, y);
      set(this.top, x, y);
      set(this.bottom, x, y);
      this.topFirst = true;
    } else {
      if (y < this.top.y) set(this.top, x, y), (this.topFirst = false);
      if (y > this.bottom.y) set(this.bottom, x, y), (this.topFirst = true);
    }
    set(this.last, x, y);
  }

  /** Gives the canvas the vertices of the column under way. */
  end(): void {
    if (Number.isNaN(this.column)) return;
    this.column = NaN;
    const emit = (v: { x: number; y: number }) => {
      if (this.started) this.ctx.lineTo(v.x, v.y);
      else this.ctx.moveTo(v.x, v.y), (this.started = true);
    };
    emit(this.first);
    const [a, b] = this.topFirst ? [this.top, this.bottom] : [this.bottom, this.top];
    let previous = this.first;
    for (const v of [a, b, this.last]) {
      if (v.x === previous.x && v.y === previous.y) continue;
      if (v !== this.last && (v.y === this.first.y || v.y === this.last.y)) continue;
      emit(v);
      previous = v;
    }
  }
}

function set(v: { x: number; y: number }, x: number, y: number): void {
  v.x = x;
  v.y = y;
}
