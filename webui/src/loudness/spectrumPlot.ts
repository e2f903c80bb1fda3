import type { MaskingPair, Resonance, TrackSpectrum } from "../bridge/measurementApi";
import { formatHertz, linearPixel, logPixel, type LinearScale, type LogScale } from "../ui/plot/axes";

/** The spectrum plot's frequency axis. */
export const LOW_HZ = 25;
export const HIGH_HZ = 20000;
/** Its level axis, dBFS of each band's mean-square power. */
export const SPECTRUM_FLOOR_DB = -96;
export const SPECTRUM_TOP_DB = 0;

/** The centres of the 30 third-octave bands the measurement reports: 1 kHz x 2^((i - 16) / 3). */
export function thirdOctaveCentres(): number[] {
  return Array.from({ length: 30 }, (_, i) => 1000 * Math.pow(2, (i - 16) / 3));
}

/** The names bands are known by (25 Hz to 20 kHz), in the same order. */
export const NOMINAL_THIRD_OCTAVES = [
  25, 31.5, 40, 50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000,
  12500, 16000, 20000,
];

/** A band's centre by its usual name: "31.5 Hz", "1 kHz", "12.5 kHz". */
export function bandName(centreHz: number): string {
  const nearest = NOMINAL_THIRD_OCTAVES.reduce((best, hz) => (Math.abs(Math.log(hz / centreHz)) < Math.abs(Math.log(best / centreHz)) ? hz : best));
  return formatHertz(nearest);
}

export interface SpectrumGeometry {
  width: number;
  height: number;
}

export function spectrumScales(geometry: SpectrumGeometry): { x: LogScale; y: LinearScale } {
  return {
    x: { lowHz: LOW_HZ, highHz: HIGH_HZ, length: geometry.width },
    y: { from: SPECTRUM_FLOOR_DB, to: SPECTRUM_TOP_DB, length: geometry.height, flipped: true },
  };
}

/** The pixel points of a track's third-octave levels. */
export function spectrumPoints(track: TrackSpectrum, geometry: SpectrumGeometry): { x: number; y: number }[] {
  const { x, y } = spectrumScales(geometry);
  return track.thirdOctave.map((band) => ({ x: logPixel(x, band.centerHz), y: linearPixel(y, band.levelDb) }));
}

/** A resonance as its marker shows it. */
export function resonanceLabel(peak: Resonance): string {
  return `${formatHertz(Math.round(peak.frequencyHz * 10) / 10)}, Q ${peak.q.toFixed(1)}, ${Math.round(peak.persistencePct)}% of the time`;
}

/** The markers of a track's resonances: where they go, and what they say. */
export function resonanceMarkers(track: TrackSpectrum, geometry: SpectrumGeometry): { x: number; y: number; label: string }[] {
  const { x, y } = spectrumScales(geometry);
  return track.peaks.map((peak) => ({ x: logPixel(x, peak.frequencyHz), y: linearPixel(y, peak.levelDb), label: resonanceLabel(peak) }));
}

/** The stretches of the frequency axis a masking pair lights: its bands, a third of an
    octave wide about their centres. */
export function litBands(pair: MaskingPair | null, geometry: SpectrumGeometry): { x0: number; x1: number }[] {
  if (!pair) return [];
  const { x } = spectrumScales(geometry);
  const edge = Math.pow(2, 1 / 6);
  return pair.bands.map((band) => ({ x0: logPixel(x, band.centerHz / edge), x1: logPixel(x, band.centerHz * edge) }));
}
