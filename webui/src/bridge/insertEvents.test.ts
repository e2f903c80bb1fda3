import { expect, it } from "vitest";
import { parseAutomationRequest, parseInsertTelemetry } from "./insertEvents";

it("telemetry payloads become the units the pages draw, keeping only what came", () => {
  expect(
    parseInsertTelemetry({
      subscriptionId: "telemetry-1", insertId: "u", timestamp: 12,
      levels: { inputDb100: -602, outputDb100: -12000 },
      stereo: { points1e4: [5000, -5000], correlation1e4: 10000 },
      spectrumDb10: [-1200, -60],
      transportRunning: true,
    }),
  ).toEqual({
    subscriptionId: "telemetry-1", insertId: "u", timestamp: 12,
    levels: { inputDb: -6.02, outputDb: -120 },
    stereo: { points: [0.5, -0.5], correlation: 1 },
    spectrumDb: [-120, -6],
    transportRunning: true,
  });
  expect(parseInsertTelemetry({ subscriptionId: "t", insertId: "u", stereo: { points1e4: [], correlation1e4: null } })?.stereo).toEqual({ points: [], correlation: null });
  expect(parseInsertTelemetry({ insertId: "u" })).toBeNull();
});

it.each([
  [{ insertId: "i", kind: "gestureBegin", parameterId: "gain", value: 0.5, previousValue: 0.25 }, { insertId: "i", kind: "gestureBegin", parameterId: "gain", value: 0.5, previousValue: 0.25 }],
  [{ insertId: "i", kind: "gestureChange", parameterId: "gain", value: 0.6, previousValue: 0.25 }, { insertId: "i", kind: "gestureChange", parameterId: "gain", value: 0.6 }],
  [{ insertId: "i", kind: "gestureEnd", parameterId: "0", value: 1 }, { insertId: "i", kind: "gestureEnd", parameterId: "0", value: 1 }],
  [{ insertId: "i", kind: "touch", parameterId: "gain", value: 1 }, null],
  [{ insertId: "i", kind: "gestureEnd", parameterId: "gain", value: "1" }, null],
])("automation request %o", (data, expected) => expect(parseAutomationRequest(data)).toEqual(expected));
