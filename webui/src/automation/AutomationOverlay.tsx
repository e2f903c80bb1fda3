import { useMemo } from "preact/hooks";
import type { AutomationLane } from "../bridge/families/automation";
import type { ArrangeState } from "../arrange/arrangeState";
import { rowTop } from "../arrange/geometry";
import { useCanvas } from "../arrange/useCanvas";
import type { LaneEditing } from "./laneEditing";
import { sortedPoints, timeOf, xOfTime, yOfValue, type LaneFrame } from "./laneGeometry";

export interface LaneScene {
  width: number;
  height: number;
  lanes: { lane: AutomationLane; frame: LaneFrame; selected: ReadonlySet<number> }[];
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
        const lane = preview?.lane.id === stored.id ? preview.lane : stored;
        lanes.push({
          lane,
          frame: { map, view, timeBase: track.timeBase, top, height: view.laneHeight },
          selected: chosen?.laneId === lane.id ? chosen.indices : new Set(),
        });
      });
      const label = preview?.label && preview.at ? { text: preview.label, x: preview.at.x, y: preview.at.y } : null;
      return { width, height, lanes, band: editing.band.value, label, colours };
    },
    drawLanes,
  );

  return <canvas ref={canvas} class="automation-overlay" aria-hidden="true" />;
}

export function drawLanes(ctx: CanvasRenderingContext2D, scene: LaneScene): void {
  const { width, height, colours } = scene;
  ctx.clearRect(0, 0, width, height);
  for (const { lane, frame, selected } of scene.lanes) {
    const points = sortedPoints(lane);
    const xs = points.map((point) => xOfTime(frame, timeOf(point)));
    ctx.save();
    ctx.beginPath();
    ctx.rect(0, frame.top, width, frame.height);
    ctx.clip();
    ctx.globalAlpha = lane.bypassed ? 0.4 : 1;
    ctx.strokeStyle = colours.line;
    ctx.lineWidth = 1.5;
    ctx.setLineDash(lane.bypassed ? [4, 4] : []);
    ctx.beginPath();
    // The points drawn: from the last one before the view to the first one after it, so the
    // segments that cross its edges are drawn and the rest outside it is not.
    let first = 0;
    let last = -1;
    const ys: number[] = [];
    if (points.length === 0) {
      const y = yOfValue(frame, lane, lane.target.defaultValue);
      ctx.moveTo(0, y);
      ctx.lineTo(width, y);
    } else {
      const stepped = lane.target.valueKind === "boolean";
      while (first + 1 < points.length && xs[first + 1] < 0) ++first;
      last = first;
      while (last + 1 < points.length && xs[last] <= width) ++last;
      for (let i = first; i <= last; ++i) ys[i] = yOfValue(frame, lane, points[i].value);
      const path = new ColumnPath(ctx);
      let y = ys[first];
      path.moveTo(Math.min(0, xs[first]), y);
      path.lineTo(xs[first], y);
      for (let i = first + 1; i <= last; ++i) {
        if (stepped) path.lineTo(xs[i], y);
        path.lineTo(xs[i], (y = ys[i]));
      }
      path.lineTo(Math.max(width, xs[last]), y);
      path.end();
    }
    ctx.stroke();
    ctx.setLineDash([]);
    // Dense points fall on the same pixels: a square the same as the one just drawn is not
    // drawn again.
    let lastX = NaN;
    let lastY = NaN;
    let lastFill = "";
    // Squares show a few pixels past the edges.
    let from = first;
    while (from > 0 && xs[from - 1] >= -6) --from;
    let to = last;
    while (to + 1 < points.length && xs[to + 1] <= width + 6) ++to;
    for (let i = from; i <= to; ++i) {
      const x = xs[i];
      if (x < -6 || x > width + 6) continue;
      const px = Math.round(x) - 3;
      const py = Math.round(ys[i] ?? yOfValue(frame, lane, points[i].value)) - 3;
      const fill = selected.has(i) ? colours.selected : colours.point;
      if (px === lastX && py === lastY && fill === lastFill) continue;
      if (fill !== lastFill) ctx.fillStyle = fill;
      ctx.fillRect(px, py, 7, 7);
      lastX = px;
      lastY = py;
      lastFill = fill;
    }
    ctx.restore();
  }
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
