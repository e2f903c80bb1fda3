import type { MaskingPair, TrackLevels, TrackSpectrum } from "../bridge/measurementApi";
import { decibelTicks, frequencyTicks, linearPixel, logPixel, timeTicks } from "../ui/plot/axes";
import { drawCurve, drawFrame, drawMarker, drawSpan, plotArea, type PlotPalette } from "../ui/plot/drawPlot";
import { AVERAGE_WINDOWS, clippedPoints, energyAverage, levelCoordinates, levelScales, PLOT_FLOOR_DB, pointTimes } from "./loudnessSeries";
import { litBands, resonanceMarkers, spectrumPoints, spectrumScales, SPECTRUM_FLOOR_DB, SPECTRUM_TOP_DB } from "./spectrumPlot";

/** What the level plot shows: each track's RMS (solid) and peak (thin) curves, the chosen
    averages (dashed), clipped points marked. */
export interface LevelScene {
  tracks: TrackLevels[];
  startSeconds: number;
  endSeconds: number;
  maxDb: number;
  averages: { short: boolean; long: boolean };
}

export function drawLevelPlot(ctx: CanvasRenderingContext2D, width: number, height: number, palette: PlotPalette, scene: LevelScene) {
  const area = plotArea(width, height);
  const geometry = { width: area.width, height: area.height, startSeconds: scene.startSeconds, endSeconds: scene.endSeconds, maxDb: scene.maxDb };
  const { x, y } = levelScales(geometry);
  drawFrame(
    ctx,
    width,
    height,
    area,
    palette,
    timeTicks(scene.startSeconds, scene.endSeconds).map((t) => ({ ...t, px: linearPixel(x, t.value) })),
    decibelTicks(PLOT_FLOOR_DB, scene.maxDb, 12).map((t) => ({ ...t, px: linearPixel(y, t.value) })),
  );

  scene.tracks.forEach((track, i) => {
    const colour = palette.series[i % palette.series.length];
    const times = pointTimes(scene.startSeconds, track.intervalMs, track.rmsDb.length);
    drawCurve(ctx, area, levelCoordinates(track.peakDb, times, geometry), colour, 0.75);
    drawCurve(ctx, area, levelCoordinates(track.rmsDb, times, geometry), colour, 1.75);
    AVERAGE_WINDOWS.forEach((window, w) => {
      if (!(w === 0 ? scene.averages.short : scene.averages.long)) return;
      const average = energyAverage(track.rmsDb, track.intervalMs, window.ms);
      if (average) drawCurve(ctx, area, levelCoordinates(average, times, geometry), colour, 1.25, w === 0 ? [5, 3] : [2, 3]);
    });
    const peaks = levelCoordinates(track.peakDb, times, geometry);
    for (const index of clippedPoints(track.peakDb)) drawMarker(ctx, area, peaks[index], palette.danger);
  });
}

/** What the spectrum plot shows: each track's third-octave levels with its resonances, and
    the bands a chosen masking pair shares lit. */
export interface SpectrumScene {
  tracks: TrackSpectrum[];
  lit: MaskingPair | null;
}

export function drawSpectrumPlot(ctx: CanvasRenderingContext2D, width: number, height: number, palette: PlotPalette, scene: SpectrumScene) {
  const area = plotArea(width, height);
  const geometry = { width: area.width, height: area.height };
  const { x, y } = spectrumScales(geometry);
  drawFrame(
    ctx,
    width,
    height,
    area,
    palette,
    frequencyTicks(x.lowHz, x.highHz).map((t) => ({ ...t, px: logPixel(x, t.value) })),
    decibelTicks(SPECTRUM_FLOOR_DB, SPECTRUM_TOP_DB, 12).map((t) => ({ ...t, px: linearPixel(y, t.value) })),
  );

  for (const span of litBands(scene.lit, geometry)) drawSpan(ctx, area, span.x0, span.x1, palette.highlight);

  scene.tracks.forEach((track, i) => {
    const colour = palette.series[i % palette.series.length];
    drawCurve(ctx, area, spectrumPoints(track, geometry), colour, 1.75);
    for (const marker of resonanceMarkers(track, geometry)) drawMarker(ctx, area, marker, colour, marker.label.split(",")[0]);
  });
}
