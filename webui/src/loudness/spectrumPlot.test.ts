import { describe, expect, it } from "vitest";
import type { MaskingPair, TrackSpectrum } from "../bridge/measurementApi";
import { bandName, HIGH_HZ, litBands, LOW_HZ, resonanceLabel, resonanceMarkers, spectrumPoints, thirdOctaveCentres } from "./spectrumPlot";

const geometry = { width: 600, height: 96 };
const spectrum = (change: Partial<TrackSpectrum>): TrackSpectrum => ({
  trackId: "1",
  rmsDb: -20,
  samplePeakDb: -6,
  crestDb: 14,
  clippedSampleCount: 0,
  bands: [],
  thirdOctave: [],
  centroidHz: null,
  flatness: null,
  topEndHz: null,
  peaks: [],
  stereo: { correlation: null, lowEndCorrelation: null, lowEndSideToMidDb: null },
  tail: { lastLoudSeconds: null, toMinus60Seconds: null },
  ...change,
});

describe("the spectrum plot", () => {
  it("has the 30 third-octave centres from 25 Hz to 20 kHz under their usual names", () => {
    const centres = thirdOctaveCentres();
    expect(centres).toHaveLength(30);
    expect(centres[16]).toBe(1000);
    centres.slice(1).forEach((c, i) => expect(c / centres[i]).toBeCloseTo(Math.cbrt(2), 12));
    expect(centres.map(bandName).slice(0, 3)).toEqual(["25 Hz", "31.5 Hz", "40 Hz"]);
    expect(centres.map(bandName).slice(-3)).toEqual(["12.5 kHz", "16 kHz", "20 kHz"]);
  });

  it("spaces frequencies by octave, clamps the ends, and puts 0 dBFS on top and -96 at the bottom", () => {
    const octaves = Math.log2(HIGH_HZ / LOW_HZ);
    const points = spectrumPoints(spectrum({ thirdOctave: [LOW_HZ, 50, 1000, HIGH_HZ, 40000].map((centerHz, i) => ({ centerHz, levelDb: [0, -48, -96, -120, 3][i] })) }), geometry);
    expect(points.map((p) => p.y)).toEqual([0, 48, 96, 96, 0]);
    expect(points[0].x).toBe(0);
    expect(points[1].x).toBeCloseTo(600 / octaves, 9);
    expect(points[2].x).toBeCloseTo((600 * Math.log2(1000 / LOW_HZ)) / octaves, 9);
    expect([points[3].x, points[4].x]).toEqual([600, 600]);
  });

  it("marks resonances where they are, saying frequency, Q and persistence", () => {
    const peak = { frequencyHz: 2003.46, levelDb: -12, prominenceDb: 18, q: 11.26, persistencePct: 87.4 };
    const [marker] = resonanceMarkers(spectrum({ peaks: [peak] }), geometry);
    expect(marker.y).toBe(12);
    expect(marker.x).toBeCloseTo((600 * Math.log2(2003.46 / LOW_HZ)) / Math.log2(HIGH_HZ / LOW_HZ), 9);
    expect(marker.label).toBe(resonanceLabel(peak));
    expect(marker.label).toBe("2 kHz, Q 11.3, 87% of the time");
  });

  it("lights a third of an octave around each band a masking pair shares", () => {
    const pair: MaskingPair = { trackIdA: "1", trackIdB: "2", overlapScore: 0.5, quieterCoveredPct: 40, bands: [{ centerHz: 100, overlapPct: 80, levelDbA: -20, levelDbB: -24 }] };
    const [lit] = litBands(pair, geometry);
    expect(lit.x1 - lit.x0).toBeCloseTo(600 / 3 / Math.log2(HIGH_HZ / LOW_HZ), 9);
    expect(litBands(null, geometry)).toEqual([]);
  });
});
