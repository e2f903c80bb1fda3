import { signal } from "@preact/signals";
import { advanceHold, ChannelHold, EMPTY_HOLD, formatPeak, levelsByTrack, meterFraction, dbOfLevel, TrackLevels } from "./meterScale";

interface Meter {
  canvas: HTMLCanvasElement;
  /** Shows the held peak in dBFS, the louder channel's. */
  readout: HTMLElement | null;
  holds: [ChannelHold, ChannelHold];
}

const SILENT: TrackLevels = { peakL: 0, peakR: 0, rmsL: 0, rmsR: 0 };

/** Draws the meters of all strips straight onto their canvases, once per meter frame,
    without re-rendering the strips. Only the clip lights are state the strips render. */
export class MeterBank {
  private readonly meters = new Map<string, Meter>();
  /** Ids of the strips whose clip light is lit. */
  readonly clipped = signal<ReadonlySet<string>>(new Set());

  attach(trackId: string, canvas: HTMLCanvasElement, readout: HTMLElement | null = null): () => void {
    const meter: Meter = { canvas, readout, holds: [EMPTY_HOLD, EMPTY_HOLD] };
    this.meters.set(trackId, meter);
    const ratio = window.devicePixelRatio || 1;
    draw(meter, SILENT, { width: Math.round(canvas.clientWidth * ratio), height: Math.round(canvas.clientHeight * ratio) }, ratio);
    showPeak(meter);
    return () => {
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

  /** Shows one "meterFrame"; strips missing from it fall silent. Every canvas size is read
      before anything is drawn or written: a size read after a readout's text changed would
      lay the page out again, once per strip. */
  show(frame: unknown, now: number): void {
    const levels = levelsByTrack(frame);
    const ratio = window.devicePixelRatio || 1;
    const sizes = [...this.meters.values()].map(({ canvas }) => ({ width: Math.round(canvas.clientWidth * ratio), height: Math.round(canvas.clientHeight * ratio) }));
    let clipped: Set<string> | null = null;
    let i = 0;
    for (const [id, meter] of this.meters) {
      const level = levels.get(id) ?? SILENT;
      meter.holds = [advanceHold(meter.holds[0], level.peakL, now), advanceHold(meter.holds[1], level.peakR, now)];
      draw(meter, level, sizes[i++], ratio);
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
}

function showPeak(meter: Meter): void {
  if (!meter.readout) return;
  const text = formatPeak(Math.max(meter.holds[0].heldDb, meter.holds[1].heldDb));
  if (meter.readout.textContent !== text) meter.readout.textContent = text;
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

/** Draws one meter on a canvas of `size` device pixels. */
function draw(meter: Meter, level: TrackLevels, size: { width: number; height: number }, ratio: number): void {
  const { canvas } = meter;
  const { width, height } = size;
  if (width === 0 || height === 0) return;
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const context = canvas.getContext("2d");
  if (!context) return;

  const colours = themePalette();
  context.fillStyle = colours.background;
  context.fillRect(0, 0, width, height);

  const gap = Math.max(1, Math.round(ratio));
  const barWidth = (width - gap) / 2;
  const channels: [number, number, ChannelHold][] = [
    [level.peakL, level.rmsL, meter.holds[0]],
    [level.peakR, level.rmsR, meter.holds[1]],
  ];
  channels.forEach(([peak, rms, hold], index) => {
    const x = index * (barWidth + gap);
    const bar = (fraction: number, fill: string) => {
      const h = Math.round(fraction * height);
      context.fillStyle = fill;
      context.fillRect(x, height - h, barWidth, h);
    };
    bar(meterFraction(dbOfLevel(peak)), colours.peak);
    bar(meterFraction(dbOfLevel(rms)), colours.rms);
    const held = meterFraction(hold.heldDb);
    if (held > 0) {
      context.fillStyle = hold.heldDb >= -0.05 ? colours.over : colours.hold;
      context.fillRect(x, height - Math.round(held * height), barWidth, gap);
    }
  });
}
