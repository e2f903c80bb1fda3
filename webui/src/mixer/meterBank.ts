import { signal } from "@preact/signals";
import { advanceHold, ChannelHold, EMPTY_HOLD, formatPeak, levelsByTrack, meterFraction, dbOfLevel, METER_FLOOR_DB, TrackLevels } from "./meterScale";

interface Meter {
  canvas: HTMLCanvasElement;
  /** The canvas's size in device pixels, as the resize observer last reported it. */
  size: { width: number; height: number };
  /** The levels last shown, drawn again when the canvas changes size. */
  level: TrackLevels;
  /** The readout that shows the held peak in dBFS (the louder channel's): a meter whose
      value follows its one text node. */
  readout: { element: HTMLElement; text: Text } | null;
  holds: [ChannelHold, ChannelHold];
  /** What the canvas shows now; null until it is first drawn. */
  drawn: [ChannelPicture, ChannelPicture] | null;
}

const SILENT: TrackLevels = { peakL: 0, peakR: 0, rmsL: 0, rmsR: 0 };

/** Draws the meters of all strips straight onto their canvases, once per meter frame,
    without re-rendering the strips. Only the clip lights are state the strips render.
    Showing a frame reads nothing of the page's layout: each canvas's size comes from a
    resize observer, and a readout's text changes in place. */
export class MeterBank {
  private readonly meters = new Map<string, Meter>();
  private readonly byCanvas = new WeakMap<Element, Meter>();
  private observer: ResizeObserver | null = null;
  /** Ids of the strips whose clip light is lit. */
  readonly clipped = signal<ReadonlySet<string>>(new Set());

  attach(trackId: string, canvas: HTMLCanvasElement, readout: HTMLElement | null = null): () => void {
    const meter: Meter = { canvas, size: { width: 0, height: 0 }, level: SILENT, readout: readout ? { element: readout, text: textOf(readout) } : null, holds: [EMPTY_HOLD, EMPTY_HOLD], drawn: null };
    this.meters.set(trackId, meter);
    this.byCanvas.set(canvas, meter);
    if (typeof ResizeObserver === "function") {
      // The first report comes before the canvas is painted; it draws the meter.
      this.observer ??= new ResizeObserver((entries) => this.resized(entries));
      this.observer.observe(canvas);
    } else {
      const ratio = window.devicePixelRatio || 1;
      meter.size = { width: Math.round(canvas.clientWidth * ratio), height: Math.round(canvas.clientHeight * ratio) };
      draw(meter, ratio);
    }
    showPeak(meter);
    return () => {
      this.observer?.unobserve(canvas);
      this.byCanvas.delete(canvas);
      if (this.meters.get(trackId) === meter) this.meters.delete(trackId);
    };
  }

  clearClip(trackId: string): void {
    const meter = this.meters.get(trackId);
    if (meter) meter.holds = [{ ...meter.holds[0], clipped: false }, { ...meter.holds[1], clipped: false }];
    if (this.clipped.value.has(trackId)) {
      const next = new Set(this.clipped.value);
      next.delete(trackId);
      this.clipped.value = next;
    }
  }

  /** Shows one "meterFrame"; strips missing from it fall silent. */
  show(frame: unknown, now: number): void {
    const levels = levelsByTrack(frame);
    const ratio = window.devicePixelRatio || 1;
    let clipped: Set<string> | null = null;
    for (const [id, meter] of this.meters) {
      const level = levels.get(id) ?? SILENT;
      meter.level = level;
      meter.holds = [advanceHold(meter.holds[0], level.peakL, now), advanceHold(meter.holds[1], level.peakR, now)];
      draw(meter, ratio);
      showPeak(meter);
      const lit = meter.holds[0].clipped || meter.holds[1].clipped;
      if (lit !== this.clipped.value.has(id)) {
        clipped ??= new Set(this.clipped.value);
        if (lit) clipped.add(id);
        else clipped.delete(id);
      }
    }
    if (clipped) this.clipped.value = clipped;
  }

  private resized(entries: ResizeObserverEntry[]): void {
    const ratio = window.devicePixelRatio || 1;
    for (const entry of entries) {
      const meter = this.byCanvas.get(entry.target);
      if (!meter) continue;
      meter.size = devicePixelSize(entry, ratio);
      draw(meter, ratio);
    }
  }
}

/** An observed element's content box in device pixels (exact where the web view reports
    it, otherwise the CSS size scaled and rounded). */
function devicePixelSize(entry: ResizeObserverEntry, ratio: number): { width: number; height: number } {
  const exact = entry.devicePixelContentBoxSize?.[0];
  if (exact) return { width: exact.inlineSize, height: exact.blockSize };
  return { width: Math.round(entry.contentRect.width * ratio), height: Math.round(entry.contentRect.height * ratio) };
}

/** The one text node of a readout, made so: changing its data re-lays out that text alone,
    where replacing the element's text would rebuild the readout's content. */
function textOf(readout: HTMLElement): Text {
  const only = readout.childNodes.length === 1 ? readout.firstChild : null;
  if (only instanceof Text) return only;
  const text = document.createTextNode(readout.textContent ?? "");
  readout.replaceChildren(text);
  return text;
}

function showPeak(meter: Meter): void {
  if (!meter.readout) return;
  const db = Math.max(meter.holds[0].heldDb, meter.holds[1].heldDb);
  const text = formatPeak(db);
  const { element, text: node } = meter.readout;
  if (node.data === text && element.hasAttribute("aria-valuenow")) return;
  node.data = text;
  // The value a screen reader reads on demand; the readout is no live region, so nothing
  // is announced while it changes.
  element.setAttribute("aria-valuenow", String(Math.min(0, Math.max(METER_FLOOR_DB, Math.round(db * 10) / 10))));
  element.setAttribute("aria-valuetext", `${text} dBFS`);
}

interface Palette {
  background: string;
  peak: string;
  rms: string;
  hold: string;
  over: string;
}

let palette: Palette | null = null;

/** The meter colours of the theme, read once: reading styles on every frame of every
    meter would cost more than drawing them. */
function themePalette(): Palette {
  if (palette) return palette;
  const style = getComputedStyle(document.documentElement);
  const colour = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
  palette = {
    background: colour("--meter-bg", "#0b0d10"),
    peak: colour("--meter-peak", "#2f7d52"),
    rms: colour("--meter-rms", "#3ec07a"),
    hold: colour("--meter-hold", "#d8dbe2"),
    over: colour("--record", "#e5484d"),
  };
  return palette;
}

/** Where one channel's bars end, in device pixels from the bottom, and its hold mark. */
interface ChannelPicture {
  peak: number;
  rms: number;
  /** 0 without a mark. */
  held: number;
  over: boolean;
}

function channelPicture(peak: number, rms: number, hold: ChannelHold, height: number): ChannelPicture {
  return {
    peak: Math.round(meterFraction(dbOfLevel(peak)) * height),
    rms: Math.round(meterFraction(dbOfLevel(rms)) * height),
    held: meterFraction(hold.heldDb) > 0 ? Math.round(meterFraction(hold.heldDb) * height) : 0,
    over: hold.heldDb >= -0.05,
  };
}

const samePicture = (a: ChannelPicture, b: ChannelPicture) => a.peak === b.peak && a.rms === b.rms && a.held === b.held && a.over === b.over;

/** Draws one meter at its canvas's size in device pixels; a meter whose bars and marks
    would land on the same pixels as before is left as it is (a silent strip costs nothing). */
function draw(meter: Meter, ratio: number): void {
  const { canvas, level } = meter;
  const { width, height } = meter.size;
  if (width === 0 || height === 0) return;
  const picture: [ChannelPicture, ChannelPicture] = [
    channelPicture(level.peakL, level.rmsL, meter.holds[0], height),
    channelPicture(level.peakR, level.rmsR, meter.holds[1], height),
  ];
  const resized = canvas.width !== width || canvas.height !== height;
  if (!resized && meter.drawn && samePicture(meter.drawn[0], picture[0]) && samePicture(meter.drawn[1], picture[1])) return;
  if (resized) {
    canvas.width = width;
    canvas.height = height;
  }
  // Drawn in memory and painted with the strip: the web view makes a canvas it may draw on
  // the graphics card a layer of its own, and 65 small layers changing 30 times a second
  // cost it more than the strips' few pixels painted with the page.
  const context = canvas.getContext("2d", { willReadFrequently: true });
  if (!context) return;
  meter.drawn = picture;

  const colours = themePalette();
  context.fillStyle = colours.background;
  context.fillRect(0, 0, width, height);

  const gap = Math.max(1, Math.round(ratio));
  const barWidth = (width - gap) / 2;
  picture.forEach((channel, index) => {
    const x = index * (barWidth + gap);
    context.fillStyle = colours.peak;
    context.fillRect(x, height - channel.peak, barWidth, channel.peak);
    context.fillStyle = colours.rms;
    context.fillRect(x, height - channel.rms, barWidth, channel.rms);
    if (channel.held > 0) {
      context.fillStyle = channel.over ? colours.over : colours.hold;
      context.fillRect(x, height - channel.held, barWidth, gap);
    }
  });
}
