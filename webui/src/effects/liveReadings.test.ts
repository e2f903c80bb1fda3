import { describe, expect, it } from "vitest";
import { parseInsertTelemetry } from "../bridge/insertEvents";
import { effectDescriptor } from "./descriptors";
import { scopePoint, SPECTRUM_FLOOR_DB, spectrumLine, telemetryKindsOf, withLiveReadings } from "./liveReadings";

const payload = (extra: Record<string, unknown>) => parseInsertTelemetry({ subscriptionId: "s1", insertId: "7", timestamp: 1, ...extra })!;

describe("live readings of an effect editor", () => {
  it("ask each family for what its displays draw", () => {
    const cases: [string, string[]][] = [
      ["COMPRESSOR", ["gainReduction", "levels"]],
      ["DE_ESSER", ["gainReduction", "levels"]],
      ["EQ", ["spectrum", "spectrumPre"]],
      ["STEREO_IMAGER", ["stereo", "levels"]],
      ["DELAY", ["levels"]],
      ["CHORUS", ["levels"]],
    ];
    for (const [type, kinds] of cases) expect(telemetryKindsOf(effectDescriptor(type)!), type).toEqual(kinds);
  });

  it("take what a payload carries and keep the rest", () => {
    let readings = withLiveReadings({}, payload({ gainReductionDb100: 602, levels: { inputDb100: -600, outputDb100: -1202, sidechainDb100: -2000 } }));
    expect(readings).toEqual({ gainReductionDb: 6.02, inputDb: -6, outputDb: -12.02, sidechainDb: -20 });

    // A payload without levels keeps the meters; a missing level reads as the floor.
    readings = withLiveReadings(readings, payload({ gainReductionDb100: 0 }));
    expect(readings).toMatchObject({ gainReductionDb: 0, inputDb: -6, sidechainDb: -20 });
    readings = withLiveReadings(readings, payload({ levels: { outputDb100: -300 } }));
    expect(readings).toMatchObject({ inputDb: -120, outputDb: -3, sidechainDb: -20 });

    readings = withLiveReadings({}, payload({ stereo: { points1e4: [10000, -10000, 5000, "x"], correlation1e4: null } }));
    expect(readings).toEqual({ points: [1, -1, 0.5, 0], correlation: null });
    readings = withLiveReadings(readings, payload({ stereo: { points1e4: [], correlation1e4: -2500 } }));
    expect(readings).toEqual({ points: [], correlation: -0.25 });

    readings = withLiveReadings({}, payload({ spectrumDb10: [-600, -1200], spectrumPreDb10: [-300] }));
    expect(readings).toEqual({ spectrumDb: [-60, -120], spectrumPreDb: [-30] });
  });

  it("lay the spectrum's bands on the curve's log-frequency axis", () => {
    const line = spectrumLine([0, SPECTRUM_FLOOR_DB / 2, -500, 6, Number.NaN], 100, 90);
    expect(line.map((p) => p.x)).toEqual([10, 30, 50, 70, 90]);
    [0, 45, 90, 0, 90].forEach((y, k) => expect(line[k].y, `band ${k}`).toBeCloseTo(y, 12));
  });

  it("draw mono up the scope's middle and one side across it", () => {
    expect(scopePoint(1, 1, 100)).toEqual({ x: 50, y: 4 });
    expect(scopePoint(-1, -1, 100)).toEqual({ x: 50, y: 96 });
    expect(scopePoint(0, 0, 100)).toEqual({ x: 50, y: 50 });
    expect(scopePoint(-1, 1, 100)).toEqual({ x: 96, y: 50 });
    expect(scopePoint(3, 3, 100)).toEqual({ x: 50, y: 4 });
  });
});
