import { describe, expect, it } from "vitest";
import type { AutomationLane } from "../bridge/families/automation";
import type { Insert } from "../mixer/inserts/insertModel";
import { gestureTargetOf } from "./insertGestures";

const insert = (over: Partial<Insert>): Insert => ({
  id: "ins-1", trackId: "1", pluginType: "UTILITY", pluginName: "Utility", bypassed: false, slotIndex: 0, isExternal: false, manufacturer: "", format: "",
  supportsKeyInput: false, keyInputTrackId: null, parameters: {}, automationEnabledParams: [], unavailable: null, ...over,
});

describe("the lane a plug-in editor's gesture writes", () => {
  const noSchema = async () => {
    throw new Error("no schema read expected");
  };

  it("is the track's lane of the parameter when there is one", async () => {
    const target = { type: "INSERT" as const, insertId: "ins-1", parameterId: "gain", valueKind: "continuous" as const, minValue: -6, maxValue: 6, defaultValue: 0 };
    const lanes: AutomationLane[] = [{ id: "lane-1", trackId: "1", target, points: [], bypassed: false }];
    expect(await gestureTargetOf(insert({}), "gain", lanes, noSchema)).toBe(target);
  });

  it("is a built-in's parameter from its table, and none for a parameter it does not have", async () => {
    expect(await gestureTargetOf(insert({}), "width", [], noSchema)).toMatchObject({ type: "INSERT", parameterId: "width", minValue: 0, maxValue: 200 });
    expect(await gestureTargetOf(insert({}), "nothing", [], noSchema)).toBeNull();
  });

  it("is an external plug-in's parameter as its schema describes it", async () => {
    const asked: unknown[] = [];
    const schema = async (insertId: string, ids: string[]) => {
      asked.push([insertId, ids]);
      return { parameters: [{ id: "0", name: "Gain", min: -60, max: 12, defaultValue: 0, kind: "continuous" }] };
    };
    expect(await gestureTargetOf(insert({ isExternal: true }), "0", [], schema)).toMatchObject({ parameterId: "0", parameterName: "Gain", minValue: -60, maxValue: 12 });
    expect(asked).toEqual([["ins-1", ["0"]]]);
  });
});
