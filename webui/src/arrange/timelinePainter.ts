import { drawBackdrop, drawContent, drawOverlay, type Area, type TimelineScene } from "./drawTimeline";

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

/** How a frame is painted:
    - "whole": the content is drawn anew, exactly;
    - "shift": the kept content is moved by whole pixels and the strip that came into view drawn;
    - "copy": the kept content is shown as it is (only the playhead, a rubber band or a drop
      indicator changed);
    - "scaled": the view zoomed; the kept content, the last exact picture, is shown stretched
      about the zoom's anchor, and what it no longer covers shows the lanes without regions. */
export type FrameKind = "whole" | "shift" | "copy" | "scaled";

/** How to paint the frame `next`, given what the kept content was drawn for (`drawn`, null
    when nothing is kept), whether strips were drawn into it since it was last drawn whole,
    and whether the view has rested since the last frame that asked to settle. */
export function frameKind(drawn: ContentState | null, stripsDrawn: boolean, next: ContentState, settled: boolean): FrameKind {
  if (drawn === null) return "whole";
  const shift = scrollShift(drawn, next);
  if (shift !== null) {
    if (shift.x !== 0 || shift.y !== 0) return "shift";
    return stripsDrawn ? "whole" : "copy";
  }
  return !settled && zoomedOnly(drawn, next) ? "scaled" : "whole";
}

/** Paints the timeline with its content (lanes, grid, loop range, regions) kept in a
    canvas of its own; `frameKind` decides, frame by frame, how much is drawn.

    Scrolling: the content drawn for a strip reaches past it, so shapes meet at its edges;
    but the web view's graphics library may smooth the edges of a small path (a strip's
    waveforms) a little differently from those of a large one. Zooming: every zoom level
    needs waveforms worked out and filled anew, too dear for every frame of a large session,
    so while the view zooms the last exact picture is shown scaled. Either way `settleLater`
    asks for a frame a moment later; once the owner has called `markSettled` that frame
    draws the content whole again, exactly as a frame that draws everything. */
export class TimelinePainter {
  private content: HTMLCanvasElement | null = null;
  private spare: HTMLCanvasElement | null = null;
  /** What the kept content shows. */
  private drawn: ContentState | null = null;
  /** Strips were drawn since the content was last drawn whole. */
  private stripsDrawn = false;
  /** The view has rested since the last scrolled or zoomed frame. */
  private settled = false;

  constructor(
    private readonly settleLater: () => void,
    private readonly makeCanvas: () => HTMLCanvasElement = () => document.createElement("canvas"),
  ) {}

  /** The view has not moved for a while since `settleLater` was called: the next frame draws
      the content exactly. The owner asks for that frame. */
  markSettled(): void {
    this.settled = true;
  }

  /** Paints `scene` on `ctx`, whose canvas is `ratio` device pixels to the CSS pixel. */
  paint(ctx: CanvasRenderingContext2D, scene: TimelineScene, ratio: number): void {
    const deviceWidth = ctx.canvas.width;
    const deviceHeight = ctx.canvas.height;
    const next: ContentState = { deviceWidth, deviceHeight, ratio, scene, scrollX: scene.view.scrollMs * scene.view.pxPerMs, scrollY: scene.view.scrollY };
    this.ensureCanvases(deviceWidth, deviceHeight);
    const kind = frameKind(this.drawn, this.stripsDrawn, next, this.settled);
    this.settled = false;

    if (kind === "scaled") {
      this.paintScaled(ctx, this.drawn!, next);
      this.settleLater();
      drawOverlay(ctx, scene);
      return;
    }
    if (kind === "whole") {
      this.drawArea(this.content!, scene, ratio, { x: 0, y: 0, w: scene.width, h: scene.height });
      this.stripsDrawn = false;
    } else if (kind === "shift") {
      const shift = scrollShift(this.drawn!, next)!;
      const content = this.content!;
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
    this.drawn = next;

    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalCompositeOperation = "copy";
    ctx.drawImage(this.content!, 0, 0);
    ctx.restore();
    drawOverlay(ctx, scene);
  }

  /** The kept content, drawn for `drawn`, stretched onto `ctx` as the view `next` shows it;
      the strips it leaves bare get the lanes and grid without regions. */
  private paintScaled(ctx: CanvasRenderingContext2D, drawn: ContentState, next: ContentState): void {
    const { ratio, scene } = next;
    const picture = scaledPicture(drawn, next);
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalCompositeOperation = "copy";
    ctx.drawImage(this.content!, picture.x * ratio, picture.y * ratio, picture.w * ratio, picture.h * ratio);
    ctx.restore();

    const bare = bareStrips(picture, scene.width, scene.height);
    if (bare.length === 0) return;
    ctx.save();
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.beginPath();
    for (const strip of bare) ctx.rect(strip.x, strip.y, strip.w, strip.h);
    ctx.clip();
    drawBackdrop(ctx, scene, { x: 0, y: 0, w: scene.width, h: scene.height });
    ctx.restore();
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
        this.drawn = null;
      }
    }
  }
}

/** Where the picture drawn for `drawn` lands in the view `next` (CSS pixels): a point at
    x in the old view shows the time it showed at x * k + (old scroll * k - new scroll),
    k being the ratio of the zooms, and likewise down the lanes. */
export function scaledPicture(drawn: ContentState, next: ContentState): Area {
  const kx = next.scene.view.pxPerMs / drawn.scene.view.pxPerMs;
  const ky = next.scene.view.laneHeight / drawn.scene.view.laneHeight;
  return {
    x: drawn.scrollX * kx - next.scrollX,
    y: drawn.scrollY * ky - next.scrollY,
    w: drawn.scene.width * kx,
    h: drawn.scene.height * ky,
  };
}

/** The parts of a view `width` by `height` that `picture` leaves bare: whole-height strips
    left and right of it, and between them strips above and below. Each reaches a pixel
    under the picture, so no seam shows where the picture's smoothed edge meets it. */
export function bareStrips(picture: Area, width: number, height: number): Area[] {
  const clampX = (x: number) => Math.max(0, Math.min(width, x));
  const clampY = (y: number) => Math.max(0, Math.min(height, y));
  const left = picture.x > 0 ? clampX(Math.ceil(picture.x) + 1) : 0;
  const right = picture.x + picture.w < width ? clampX(Math.floor(picture.x + picture.w) - 1) : width;
  const top = picture.y > 0 ? clampY(Math.ceil(picture.y) + 1) : 0;
  const bottom = picture.y + picture.h < height ? clampY(Math.floor(picture.y + picture.h) - 1) : height;
  if (right <= left || bottom <= top) return [{ x: 0, y: 0, w: width, h: height }];
  const strips: Area[] = [];
  if (picture.x > 0) strips.push({ x: 0, y: 0, w: left, h: height });
  if (picture.x + picture.w < width) strips.push({ x: right, y: 0, w: width - right, h: height });
  if (picture.y > 0) strips.push({ x: left, y: 0, w: right - left, h: top });
  if (picture.y + picture.h < height) strips.push({ x: left, y: bottom, w: right - left, h: height - bottom });
  return strips;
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
  const u = a.scene.view;
  const v = b.scene.view;
  return sameContentAtAnyZoom(a, b) && u.pxPerMs === v.pxPerMs && u.laneHeight === v.laneHeight;
}

/** Whether two frames draw the same content apart from the zoom and the scroll position. */
function sameContentAtAnyZoom(a: ContentState, b: ContentState): boolean {
  const s = a.scene;
  const t = b.scene;
  return (
    a.deviceWidth === b.deviceWidth &&
    a.deviceHeight === b.deviceHeight &&
    a.ratio === b.ratio &&
    s.width === t.width &&
    s.height === t.height &&
    s.map === t.map &&
    s.rows === t.rows &&
    s.index === t.index &&
    s.selected === t.selected &&
    s.peaksRevision === t.peaksRevision &&
    s.palette === t.palette &&
    s.loop?.startMs === t.loop?.startMs &&
    s.loop?.endMs === t.loop?.endMs
  );
}

/** Whether `next` differs from `drawn` only by a zoom (and the scroll that comes with it). */
function zoomedOnly(drawn: ContentState, next: ContentState): boolean {
  const u = drawn.scene.view;
  const v = next.scene.view;
  return sameContentAtAnyZoom(drawn, next) && (u.pxPerMs !== v.pxPerMs || u.laneHeight !== v.laneHeight);
}

/** The strip of a view `width` by `height` CSS pixels (whole device pixels) that
    scrolling by `shift` brought into view. */
export function exposedStrip(shift: { x: number; y: number }, width: number, height: number): Area {
  if (shift.x > 0) return { x: width - shift.x, y: 0, w: shift.x, h: height };
  if (shift.x < 0) return { x: 0, y: 0, w: -shift.x, h: height };
  if (shift.y > 0) return { x: 0, y: height - shift.y, w: width, h: shift.y };
  return { x: 0, y: 0, w: width, h: -shift.y };
}
