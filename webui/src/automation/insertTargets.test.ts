import { describe, expect, it } from "vitest";
import type { Insert } from "../mixer/inserts/insertModel";
import { builtInParametersOf, insertChoicesOf, insertTargetOf, matchesSearch, schemaParametersOf } from "./insertTargets";
import { targetLabelOf } from "./targets";

const insert = (over: Partial<Insert>): Insert => ({
  id: "ins-1", trackId: "1", pluginType: "UTILITY", pluginName: "Utility", bypassed: false, slotIndex: 0, isExternal: false, manufacturer: "", format: "",
  supportsKeyInput: false, keyInputTrackId: null, parameters: {}, automationEnabledParams: [], unavailable: null, ...over,
});

describe("insert parameter lanes", () => {
  it("offers a built-in's parameters in its own ranges, switches as switches", () => {
    const parameters = builtInParametersOf(insert({}));
    const gain = parameters.find((p) => p.id === "gain")!;
    expect([gain.min, gain.max, gain.defaultValue, gain.boolean]).toEqual([-24, 24, 0, false]);
    expect(parameters.find((p) => p.id === "mono")!.boolean).toBe(true);
    const target = insertTargetOf("ins-1", gain);
    expect(target).toMatchObject({ type: "INSERT", insertId: "ins-1", parameterId: "gain", valueKind: "continuous", minValue: -24, maxValue: 24 });
  });

  it("offers nothing of an external plug-in's, a placeholder's or an undescribed type's own table", () => {
    expect(builtInParametersOf(insert({ isExternal: true }))).toEqual([]);
    expect(builtInParametersOf(insert({ unavailable: { reason: "not_installed", detail: "" } }))).toEqual([]);
    expect(builtInParametersOf(insert({ pluginType: "NO_SUCH_TYPE" }))).toEqual([]);
  });

  it("reads schema pages, skipping entries without an id and ordering a reversed range", () => {
    const page = {
      parameters: [
        { id: "0", name: "Gain", min: -60, max: 12, defaultValue: 0, kind: "continuous" },
        { id: "1", name: "", min: 1, max: 0, kind: "boolean" },
        { name: "no id" },
        "junk",
      ],
    };
    expect(schemaParametersOf(page)).toEqual([
      { id: "0", name: "Gain", min: -60, max: 12, defaultValue: 0, boolean: false },
      { id: "1", name: "1", min: 1, max: 1, defaultValue: 1, boolean: true },
    ]);
    expect(schemaParametersOf({ parameters: "x" })).toEqual([]);
  });

  it.each([
    ["gain", ["Gain"]],
    ["GA", ["Gain"]],
    ["phase l", ["Phase Invert L"]],
    ["invertl", ["Phase Invert L"]],
    ["phase x", []],
    ["", ["Gain", "Phase Invert L"]],
  ])("search %j finds %j", (query, expected) => {
    const parameters = [
      { id: "gain", name: "Gain", min: -24, max: 24, defaultValue: 0, boolean: false },
      { id: "phaseInvertL", name: "Phase Invert L", min: 0, max: 1, defaultValue: 0, boolean: true },
    ];
    expect(parameters.filter((p) => matchesSearch(p, query)).map((p) => p.name)).toEqual(expected);
  });

  it("names a lane by the plug-in as it is called now, and a removed one as removed", () => {
    const [choice] = insertChoicesOf(insert({}), [{ id: "gain", name: "Gain", min: -24, max: 24, defaultValue: 0, boolean: false }]);
    expect(choice.label).toBe("Utility: Gain");
    const names: Record<string, string> = { "ins-1": "Utility 2" };
    expect(targetLabelOf(choice.target, [], () => "", 1, (id) => names[id])).toBe("Utility 2: Gain");
    expect(targetLabelOf(choice.target, [], () => "", 1)).toBe("Removed plug-in: Gain");
  });
});
