import type { TempoMap } from "../time/timeline";
import { msToX, type TimelineView } from "./geometry";
import { gridLines } from "./grid";
import type { Palette } from "./drawTimeline";

export interface RulerScene {
  width: number;
  height: number;
  map: TempoMap;
  view: TimelineView;
  /** The loop range, and whether looping is on (an off range is drawn dimmed). */
  loop: { startMs: number; endMs: number; enabled: boolean } | null;
  palette: Palette & { text: string };
}

/** The bar numbers and beat ticks, and the loop range in the ruler's upper strip (the
    playhead's mark is an element over it). */
export function drawRuler(ctx: CanvasRenderingContext2D, scene: RulerScene): void {
  const { width, height, view, palette } = scene;
  ctx.fillStyle = palette.laneAlt;
  ctx.fillRect(0, 0, width, height);

  if (scene.loop) {
    const x0 = msToX(view, scene.loop.startMs);
    ctx.fillStyle = palette.loop;
    ctx.globalAlpha = scene.loop.enabled ? 1 : 0.4;
    ctx.fillRect(x0, 0, msToX(view, scene.loop.endMs) - x0, height / 2);
    ctx.globalAlpha = 1;
  }

  ctx.font = "11px system-ui, sans-serif";
  for (const line of gridLines(scene.map, view, width)) {
    const x = Math.round(line.x);
    ctx.fillStyle = line.kind === "bar" ? palette.bar : palette.grid;
    const top = line.kind === "bar" ? height / 2 : height * 0.75;
    ctx.fillRect(x, top, 1, height - top);
    if (line.labelled) {
      ctx.fillStyle = palette.text;
      ctx.fillText(String(line.bar), x + 3, height / 2 + 12);
    }
  }
}
