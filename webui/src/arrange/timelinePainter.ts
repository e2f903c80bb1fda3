import { drawContent, drawOverlay, type Area, type TimelineScene } from "./drawTimeline";

/** What the timeline's content is drawn from, apart from where the view has scrolled to. */
export interface ContentState {
  deviceWidth: number;
  deviceHeight: number;
  ratio: number;
  scene: TimelineScene;
  /** Where the view had scrolled to, in CSS pixels. */
  scrollX: number;
  scrollY: number;
}

/** Paints the timeline with its content (lanes, grid, loop range, regions) kept in a
    canvas of its own. A frame that only scrolls, by whole pixels along one axis, moves the
    kept content and draws just the strip that came into view; a frame in which only the
    playhead, a rubber band or a drop indicator changed draws no content at all. Anything
    else draws the content anew.

    The content drawn for a strip reaches past it, so shapes meet at its edges; but the web
    view's graphics library may smooth the edges of a small path (a strip's waveforms) a
    little differently from those of a large one. So once scrolling stops (`settleLater`
    asks for a frame a moment later), the content is drawn whole again, exactly as a
    frame that draws everything. */
export class TimelinePainter {
  private content: HTMLCanvasElement | null = null;
  private spare: HTMLCanvasElement | null = null;
  private last: ContentState | null = null;
  /** Strips were drawn since the content was last drawn whole. */
  private stripsDrawn = false;

  constructor(
    private readonly settleLater: () => void,
    private readonly makeCanvas: () => HTMLCanvasElement = () => document.createElement("canvas"),
  ) {}

  /** Paints `scene` on `ctx`, whose canvas is `ratio` device pixels to the CSS pixel. */
  paint(ctx: CanvasRenderingContext2D, scene: TimelineScene, ratio: number): void {
    const deviceWidth = ctx.canvas.width;
    const deviceHeight = ctx.canvas.height;
    const next: ContentState = { deviceWidth, deviceHeight, ratio, scene, scrollX: scene.view.scrollMs * scene.view.pxPerMs, scrollY: scene.view.scrollY };
    this.ensureCanvases(deviceWidth, deviceHeight);
    const content = this.content!;
    const shift = this.last ? scrollShift(this.last, next) : null;
    const moved = shift !== null && (shift.x !== 0 || shift.y !== 0);

    if (shift === null || (!moved && this.stripsDrawn)) {
      this.drawArea(content, scene, ratio, { x: 0, y: 0, w: scene.width, h: scene.height });
      this.stripsDrawn = false;
    } else if (moved) {
      const target = this.spare!;
      const targetCtx = target.getContext("2d")!;
      targetCtx.setTransform(1, 0, 0, 1, 0, 0);
      targetCtx.globalCompositeOperation = "copy";
      targetCtx.drawImage(content, -shift.x * ratio, -shift.y * ratio);
      targetCtx.globalCompositeOperation = "source-over";
      this.drawArea(target, scene, ratio, exposedStrip(shift, deviceWidth / ratio, deviceHeight / ratio));
      this.spare = content;
      this.content = target;
      this.stripsDrawn = true;
      this.settleLater();
    }
    this.last = next;

    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalCompositeOperation = "copy";
    ctx.drawImage(this.content!, 0, 0);
    ctx.restore();
    drawOverlay(ctx, scene);
  }

  private drawArea(canvas: HTMLCanvasElement, scene: TimelineScene, ratio: number, area: Area): void {
    const ctx = canvas.getContext("2d")!;
    ctx.save();
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.beginPath();
    ctx.rect(area.x, area.y, area.w, area.h);
    ctx.clip();
    drawContent(ctx, scene, area);
    ctx.restore();
  }

  private ensureCanvases(width: number, height: number): void {
    for (const key of ["content", "spare"] as const) {
      let canvas = this[key];
      if (!canvas) this[key] = canvas = this.makeCanvas();
      if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
        this.last = null;
      }
    }
  }
}

/** How far the content moved between two frames (CSS pixels, the content moving left and
    up for positive values), or null when it must be drawn anew: anything but the scroll
    position changed, the view moved along both axes, by part of a pixel, or by the whole
    canvas or more. */
export function scrollShift(before: ContentState, after: ContentState): { x: number; y: number } | null {
  if (!sameContent(before, after)) return null;
  const x = after.scrollX - before.scrollX;
  const y = after.scrollY - before.scrollY;
  const wholeX = Math.round(x);
  const wholeY = Math.round(y);
  // Pixel positions come from the scroll position by floating point, so a step of exactly
  // 40 pixels may come out a hair away from 40.
  if (Math.abs(x - wholeX) > SHIFT_TOLERANCE_PX || Math.abs(y - wholeY) > SHIFT_TOLERANCE_PX) return null;
  if (wholeX !== 0 && wholeY !== 0) return null;
  if (!Number.isInteger(wholeX * after.ratio) || !Number.isInteger(wholeY * after.ratio)) return null;
  if (Math.abs(wholeX) >= after.scene.width || Math.abs(wholeY) >= after.scene.height) return null;
  return { x: wholeX, y: wholeY };
}

const SHIFT_TOLERANCE_PX = 1e-6;

/** Whether two frames draw the same content apart from the scroll position. */
function sameContent(a: ContentState, b: ContentState): boolean {
  const s = a.scene;
  const t = b.scene;
  return (
    a.deviceWidth === b.deviceWidth &&
    a.deviceHeight === b.deviceHeight &&
    a.ratio === b.ratio &&
    s.width === t.width &&
    s.height === t.height &&
    s.map === t.map &&
    s.view.pxPerMs === t.view.pxPerMs &&
    s.view.laneHeight === t.view.laneHeight &&
    s.rows === t.rows &&
    s.index === t.index &&
    s.selected === t.selected &&
    s.peaksRevision === t.peaksRevision &&
    s.palette === t.palette &&
    s.loop?.startMs === t.loop?.startMs &&
    s.loop?.endMs === t.loop?.endMs
  );
}

/** The strip of a view `width` by `height` CSS pixels (whole device pixels) that
    scrolling by `shift` brought into view. */
export function exposedStrip(shift: { x: number; y: number }, width: number, height: number): Area {
  if (shift.x > 0) return { x: width - shift.x, y: 0, w: shift.x, h: height };
  if (shift.x < 0) return { x: 0, y: 0, w: -shift.x, h: height };
  if (shift.y > 0) return { x: 0, y: height - shift.y, w: width, h: shift.y };
  return { x: 0, y: 0, w: width, h: -shift.y };
}
