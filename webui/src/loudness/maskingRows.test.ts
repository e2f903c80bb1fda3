import { expect, it } from "vitest";
import type { MaskingPair, TrackSpectrum } from "../bridge/measurementApi";
import { maskingRows, maskingSummary } from "./maskingRows";

const names: Record<string, string> = { "1": "Drums", "2": "Bass", "3": "Keys" };
const pair = (a: string, b: string, overlapScore: number | null, covered: number | null, centres: number[] = []): MaskingPair => ({
  trackIdA: a,
  trackIdB: b,
  overlapScore,
  quieterCoveredPct: covered,
  bands: centres.map((centerHz) => ({ centerHz, overlapPct: 50, levelDbA: -20, levelDbB: -20 })),
});
const spectrum = (trackId: string, rmsDb: number) => ({ trackId, rmsDb }) as TrackSpectrum;

it("lists the pairs that share most first, names the quieter track and the shared bands, silent pairs last", () => {
  const rows = maskingRows(
    [pair("1", "2", 0.2, 30, [63]), pair("1", "3", null, null), pair("2", "3", 0.64, 71.6, [62.996, 79.37, 100])],
    [spectrum("1", -10), spectrum("2", -18), spectrum("3", -14), { trackId: "4", error: "Track 4 does not exist" }],
    (id) => names[id] ?? id,
  );
  expect(rows.map(maskingSummary)).toEqual([
    "Bass and Keys: overlap 0.64, Bass 72% covered, most in 63 Hz, 80 Hz, 100 Hz",
    "Drums and Bass: overlap 0.20, Bass 30% covered, most in 63 Hz",
    "Drums and Keys: one of them is silent",
  ]);
  expect(rows[0].key).toBe("2|3");
});
