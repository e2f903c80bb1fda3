import { describe, expect, it } from "vitest";
import { readingKey, withTelemetry } from "./telemetry";

const base = { subscriptionId: "t", insertId: "i", timestamp: 0 };

describe("module readings", () => {
  it("keeps each module's last reading per block id and place, part by part", () => {
    let readings = withTelemetry(new Map(), { ...base, modules: [{ blockId: "a", moduleIndex: 1, gainReductionDb: 4 }] });
    readings = withTelemetry(readings, { ...base, moduleLevels: [{ blockId: "a", moduleIndex: 1, inputDb: -6, outputDb: -10 }, { blockId: "b", moduleIndex: 0, inputDb: -20, outputDb: -20 }] });
    expect(readings.get(readingKey("a", 1))).toEqual({ gainReductionDb: 4, inputDb: -6, outputDb: -10 });
    expect(readings.get(readingKey("b", 0))).toEqual({ inputDb: -20, outputDb: -20 });
    expect(readings.get(readingKey("a", 0))).toBeUndefined();
  });

  it("leaves the readings as they were for a payload without module parts", () => {
    const readings = new Map([[readingKey("a", 0), { gainReductionDb: 1 }]]);
    expect(withTelemetry(readings, { ...base, levels: { inputDb: -3, outputDb: -3 } })).toBe(readings);
  });
});
