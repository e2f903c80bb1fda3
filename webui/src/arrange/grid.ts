import type { TempoMap } from "../time/timeline";
import { ticksToX, xToTicks, type TimelineView } from "./geometry";

export interface GridLine {
  x: number;
  kind: "bar" | "beat";
  /** The bar number (from 1); a label is drawn on bars where `labelled` is set. */
  bar: number;
  labelled: boolean;
}

/** The smallest gap between beat lines, and between labelled bars, in CSS pixels. */
const MIN_BEAT_PX = 8;
const MIN_LABEL_PX = 48;

/** The bar and beat lines visible in a view `widthPx` wide. Beat lines are left out when
    they would crowd; bar labels thin out to every 2nd, 4th, … bar as the view zooms out. */
export function gridLines(map: TempoMap, view: TimelineView, widthPx: number): GridLine[] {
  const barTicks = map.ticksPerBar;
  const beatTicks = map.ticksPerBeat;
  const firstBar = Math.floor(xToTicks(map, view, 0) / barTicks);
  const lastTicks = xToTicks(map, view, widthPx);
  const lines: GridLine[] = [];

  const barPx = ticksToX(map, view, (firstBar + 1) * barTicks) - ticksToX(map, view, firstBar * barTicks);
  let labelEvery = 1;
  while (barPx * labelEvery < MIN_LABEL_PX && labelEvery < 1 << 16) labelEvery *= 2;
  const withBeats = barPx / map.timeSignature.numerator >= MIN_BEAT_PX;

  for (let bar = firstBar; bar * barTicks <= lastTicks; ++bar) {
    const start = bar * barTicks;
    if (barPx < 2 && bar % labelEvery !== 0) continue;
    lines.push({ x: ticksToX(map, view, start), kind: "bar", bar: bar + 1, labelled: bar % labelEvery === 0 });
    if (!withBeats) continue;
    for (let beat = 1; beat < map.timeSignature.numerator; ++beat)
      lines.push({ x: ticksToX(map, view, start + beat * beatTicks), kind: "beat", bar: bar + 1, labelled: false });
  }
  return lines.filter((line) => line.x >= -1 && line.x <= widthPx + 1);
}
