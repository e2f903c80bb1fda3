import type { MaskingPair, TrackError, TrackSpectrum } from "../bridge/measurementApi";
import { isTrackError } from "../bridge/measurementApi";
import { bandName } from "./spectrumPlot";

/** One row of the masking list: a pair of tracks and how much they share. */
export interface MaskingRow {
  key: string;
  pair: MaskingPair;
  nameA: string;
  nameB: string;
  /** 0 (nothing shared) to 1 (the same spectrum at the same times); null when one is silent. */
  overlapScore: number | null;
  /** The quieter track of the two (by its RMS level). */
  quieterName: string;
  quieterCoveredPct: number | null;
  /** The names of the bands they share most, most first. */
  bandNames: string[];
}

/** The rows of the masking list, the pairs that share most first (silent pairs last). */
export function maskingRows(masking: MaskingPair[], spectra: (TrackSpectrum | TrackError)[], nameOf: (trackId: string) => string): MaskingRow[] {
  const rms = new Map<string, number>();
  for (const t of spectra) if (!isTrackError(t)) rms.set(t.trackId, t.rmsDb);

  return masking
    .map((pair) => {
      const levelA = rms.get(pair.trackIdA) ?? -Infinity;
      const levelB = rms.get(pair.trackIdB) ?? -Infinity;
      return {
        key: `${pair.trackIdA}|${pair.trackIdB}`,
        pair,
        nameA: nameOf(pair.trackIdA),
        nameB: nameOf(pair.trackIdB),
        overlapScore: pair.overlapScore,
        quieterName: nameOf(levelA < levelB ? pair.trackIdA : pair.trackIdB),
        quieterCoveredPct: pair.quieterCoveredPct,
        bandNames: pair.bands.map((b) => bandName(b.centerHz)),
      };
    })
    .sort((a, b) => (b.overlapScore ?? -1) - (a.overlapScore ?? -1));
}

/** A row as one line: "Drums and Bass: overlap 0.42, Bass 63% covered, most in 63 Hz, 80 Hz, 100 Hz". */
export function maskingSummary(row: MaskingRow): string {
  if (row.overlapScore === null) return `${row.nameA} and ${row.nameB}: one of them is silent`;
  const covered = row.quieterCoveredPct === null ? "" : `, ${row.quieterName} ${Math.round(row.quieterCoveredPct)}% covered`;
  const bands = row.bandNames.length > 0 ? `, most in ${row.bandNames.join(", ")}` : "";
  return `${row.nameA} and ${row.nameB}: overlap ${row.overlapScore.toFixed(2)}${covered}${bands}`;
}
