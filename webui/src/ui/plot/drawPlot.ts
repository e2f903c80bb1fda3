import type { Tick } from "./axes";

/** The colours a plot draws with, read from the page's tokens once per mount. */
export interface PlotPalette {
  background: string;
  grid: string;
  text: string;
  /** One per series, in order; repeated when there are more series. */
  series: string[];
  warning: string;
  danger: string;
  highlight: string;
}

export function plotPaletteFrom(style: CSSStyleDeclaration): PlotPalette {
  const token = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
  return {
    background: token("--meter-bg", "#0b0d10"),
    grid: token("--border", "#343945"),
    text: token("--text-muted", "#8fa1b3"),
    series: [token("--accent", "#4f9cf9"), token("--active", "#3ec07a"), token("--warning", "#f0b429"), token("--solo", "#4fd1c5")],
    warning: token("--warning", "#f0b429"),
    danger: token("--record", "#e5484d"),
    highlight: token("--focus", "#9ecbff"),
  };
}

/** The margins around a plot's area that hold its axis labels, CSS pixels. */
export const PLOT_MARGIN = { left: 44, right: 12, top: 8, bottom: 22 };

/** The area inside the margins of a canvas of `width` x `height`. */
export function plotArea(width: number, height: number) {
  return {
    x: PLOT_MARGIN.left,
    y: PLOT_MARGIN.top,
    width: Math.max(1, width - PLOT_MARGIN.left - PLOT_MARGIN.right),
    height: Math.max(1, height - PLOT_MARGIN.top - PLOT_MARGIN.bottom),
  };
}

export type Area = ReturnType<typeof plotArea>;

/** Background, grid lines at the ticks and their labels. Tick positions are pixels inside
    the area. */
export function drawFrame(ctx: CanvasRenderingContext2D, width: number, height: number, area: Area, palette: PlotPalette,
                          xTicks: (Tick & { px: number })[], yTicks: (Tick & { px: number })[]) {
  ctx.clearRect(0, 0, width, height);
  ctx.fillStyle = palette.background;
  ctx.fillRect(area.x, area.y, area.width, area.height);

  ctx.strokeStyle = palette.grid;
  ctx.lineWidth = 1;
  ctx.fillStyle = palette.text;
  ctx.font = "11px system-ui, sans-serif";

  ctx.textAlign = "right";
  ctx.textBaseline = "middle";
  for (const tick of yTicks) {
    const y = Math.round(area.y + tick.px) + 0.5;
    line(ctx, area.x, y, area.x + area.width, y);
    ctx.fillText(tick.label, area.x - 6, y);
  }

  ctx.textAlign = "center";
  ctx.textBaseline = "top";
  for (const tick of xTicks) {
    const x = Math.round(area.x + tick.px) + 0.5;
    line(ctx, x, area.y, x, area.y + area.height);
    ctx.fillText(tick.label, x, area.y + area.height + 4);
  }
}

/** A polyline through points inside the area. */
export function drawCurve(ctx: CanvasRenderingContext2D, area: Area, points: { x: number; y: number }[], colour: string, width = 1.5, dash: number[] = []) {
  if (points.length === 0) return;
  ctx.save();
  ctx.beginPath();
  ctx.rect(area.x, area.y, area.width, area.height);
  ctx.clip();
  ctx.strokeStyle = colour;
  ctx.lineWidth = width;
  ctx.setLineDash(dash);
  ctx.beginPath();
  points.forEach((p, i) => (i === 0 ? ctx.moveTo(area.x + p.x, area.y + p.y) : ctx.lineTo(area.x + p.x, area.y + p.y)));
  if (points.length === 1) ctx.lineTo(area.x + points[0].x + 1, area.y + points[0].y);
  ctx.stroke();
  ctx.restore();
}

/** A small filled marker, optionally with a label beside it. */
export function drawMarker(ctx: CanvasRenderingContext2D, area: Area, at: { x: number; y: number }, colour: string, label = "") {
  ctx.fillStyle = colour;
  ctx.beginPath();
  ctx.arc(area.x + at.x, area.y + at.y, 3.5, 0, 2 * Math.PI);
  ctx.fill();
  if (label) {
    ctx.font = "11px system-ui, sans-serif";
    ctx.textAlign = "left";
    ctx.textBaseline = "bottom";
    ctx.fillText(label, area.x + at.x + 5, area.y + at.y - 3);
  }
}

/** A horizontal reference line across the area with its label at the right end. */
export function drawReference(ctx: CanvasRenderingContext2D, area: Area, y: number, colour: string, label: string) {
  ctx.save();
  ctx.strokeStyle = colour;
  ctx.setLineDash([4, 3]);
  line(ctx, area.x, area.y + y, area.x + area.width, area.y + y);
  ctx.restore();
  ctx.fillStyle = colour;
  ctx.font = "11px system-ui, sans-serif";
  ctx.textAlign = "right";
  ctx.textBaseline = "bottom";
  ctx.fillText(label, area.x + area.width - 4, area.y + y - 2);
}

/** A lit vertical stretch of the area, from x0 to x1. */
export function drawSpan(ctx: CanvasRenderingContext2D, area: Area, x0: number, x1: number, colour: string) {
  ctx.save();
  ctx.globalAlpha = 0.18;
  ctx.fillStyle = colour;
  ctx.fillRect(area.x + x0, area.y, Math.max(1, x1 - x0), area.height);
  ctx.restore();
}

function line(ctx: CanvasRenderingContext2D, x0: number, y0: number, x1: number, y1: number) {
  ctx.beginPath();
  ctx.moveTo(x0, y0);
  ctx.lineTo(x1, y1);
  ctx.stroke();
}
