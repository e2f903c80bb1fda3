import { describe, expect, it } from "vitest";
import { categoriesOf, filterCatalog, parseCatalog } from "./catalog";
import { savedInserts, stateReferencesToCarry } from "./savedInserts";

const catalog = parseCatalog([
  { type: "UTILITY", name: "Utility", category: "Utility", isBuiltIn: true, isExternal: false },
  { type: "VST3-ZamComp-1", name: "ZamComp", manufacturer: "Damien Zammit", category: "Dynamics", format: "VST3", isBuiltIn: false },
  { type: "LV2-Plate", name: "Dragonfly Plate Reverb", manufacturer: "Michael Willis", category: "Reverb", format: "LV2", isBuiltIn: false },
  { type: "", name: "no type" },
  { type: "VST3-Comp", name: "Comp", manufacturer: "Zeta", category: "Dynamics", format: "VST3", isBuiltIn: false },
]);

describe("plug-in browser catalog", () => {
  it("reads the entries with a type, built-ins named as such", () => {
    expect(catalog.map((e) => e.type)).toEqual(["UTILITY", "VST3-ZamComp-1", "LV2-Plate", "VST3-Comp"]);
    expect(catalog[0].format).toBe("Built-in");
    expect(categoriesOf(catalog)).toEqual(["Utility", "Dynamics", "Reverb"]);
  });

  it.each([
    ["", "", ["UTILITY", "VST3-ZamComp-1", "LV2-Plate", "VST3-Comp"]],
    ["zam", "", ["VST3-ZamComp-1"]],
    ["ZAM comp", "", ["VST3-ZamComp-1"]],
    ["z", "", ["VST3-ZamComp-1", "VST3-Comp"]], // the name of one, the maker of the other
    ["lv2", "", ["LV2-Plate"]],
    ["", "Dynamics", ["VST3-ZamComp-1", "VST3-Comp"]],
    ["util", "Dynamics", []],
  ])("filters %j in category %j", (query, category, types) => {
    expect(filterCatalog(catalog, query, category).map((e) => e.type)).toEqual(types);
  });
});

describe("saved inserts", () => {
  const list = [
    { id: "a", pluginType: "VST3-x", isExternal: true, pluginName: "X", format: "VST3", pluginPath: "/p/X.vst3", parameters: { "0": 1 }, externalStateRef: { path: "p" } },
    { id: "b", pluginType: "LV2-y", isExternal: true, pluginName: "Y", unavailable: { reason: "not_installed" }, externalStateRef: { path: "q" } },
    { id: "c", pluginType: "FOO", isExternal: false, unavailable: { reason: "unsupported_by_this_version" } },
  ];

  it("keeps each insert's identity for when its plug-in cannot be loaded", () => {
    const saved = savedInserts(list) as Record<string, unknown>[];
    expect(saved[0].keepWhenUnavailable).toEqual({ pluginType: "VST3-x", isExternal: true, pluginName: "X", format: "VST3", pluginPath: "/p/X.vst3" });
    expect(saved[2].keepWhenUnavailable).toEqual({ pluginType: "FOO", isExternal: false });
    expect(saved[0].parameters).toEqual({ "0": 1 });
  });

  it("carries only the states of inserts whose plug-in is not loaded", () => {
    expect(stateReferencesToCarry(list)).toEqual([{ path: "q" }]);
  });
});
