import { describe, expect, it } from "vitest";
import { filterRows, nextSortOrder, rowsFromScanned, sortRows, visibleWindow } from "./pluginTable";

const scanned = [
  { pluginId: "VST3-QM Test Effect-1", name: "QM Test Effect", manufacturer: "Quillmoor", format: "VST3", filePath: "/home/u/.vst3/QM Test Effect.vst3", numInputChannels: 4, numOutputChannels: 2 },
  { pluginId: "LV2-QM Test Effect-2", name: "QM Test Effect", manufacturer: "Quillmoor", format: "LV2", filePath: "http://quillmoor.test/plugins/effect", numInputChannels: 4, numOutputChannels: 2 },
  { pluginId: "VST3-ZamComp-3", name: "ZamComp", manufacturer: "Damien Zammit", format: "VST3", filePath: "/usr/lib/vst3/ZamComp.vst3", numInputChannels: 2, numOutputChannels: 1 },
  { pluginId: "LV2-Reverb-4", name: "Dragonfly Hall Reverb", manufacturer: "Michael Willis", format: "LV2", filePath: "urn:dragonfly:hall", isInstrument: false, numInputChannels: 2, numOutputChannels: 2 },
  "not a plug-in",
];

describe("the installed list", () => {
  const rows = rowsFromScanned(scanned);

  it("reads the scanned entries and leaves out what is not one", () => {
    expect(rows).toHaveLength(4);
    expect(rows[2]).toMatchObject({ name: "ZamComp", maker: "Damien Zammit", format: "VST3", kind: "Effect", inputs: 2, outputs: 1 });
    expect(rowsFromScanned({})).toEqual([]);
  });

  it("keeps the keys apart when two entries share an identifier", () => {
    const keys = rowsFromScanned([scanned[0], scanned[0]]).map((r) => r.key);
    expect(new Set(keys).size).toBe(2);
  });

  it.each([
    ["", "", 4],
    ["QM Test", "", 2],
    ["qm test", "VST3", 1],
    ["zammit", "", 1],
    ["/usr/lib/vst3", "", 1],
    ["hall michael", "", 1],
    ["nothing like it", "", 0],
    ["", "LV2", 2],
  ])("filter %j, format %j leaves %i rows", (filter, format, count) => {
    expect(filterRows(rows, filter, format)).toHaveLength(count);
  });

  it("sorts stably in both directions", () => {
    const byName = sortRows(rows, { column: "name", direction: "ascending" });
    expect(byName.map((r) => r.name)).toEqual(["Dragonfly Hall Reverb", "QM Test Effect", "QM Test Effect", "ZamComp"]);
    expect(byName[1].format).toBe("VST3");
    const descending = sortRows(rows, { column: "name", direction: "descending" });
    expect(descending.map((r) => r.name)).toEqual(["ZamComp", "QM Test Effect", "QM Test Effect", "Dragonfly Hall Reverb"]);
    expect(descending[1].format).toBe("VST3");
    expect(sortRows(rows, { column: "channels", direction: "ascending" }).map((r) => `${r.inputs}/${r.outputs}`)).toEqual(["2/1", "2/2", "4/2", "4/2"]);
  });

  it("flips the direction on the same column and starts another ascending", () => {
    const order = nextSortOrder({ column: "name", direction: "ascending" }, "name");
    expect(order).toEqual({ column: "name", direction: "descending" });
    expect(nextSortOrder(order, "maker")).toEqual({ column: "maker", direction: "ascending" });
  });
});

describe("the rows in view", () => {
  it.each([
    ["the top of a long list", 0, 260, 26, 5000, [0, 18]],
    ["the middle", 26 * 1000, 260, 26, 5000, [992, 1018]],
    ["the end", 26 * 4990, 260, 26, 5000, [4982, 5000]],
    ["a short list", 0, 260, 26, 3, [0, 3]],
    ["an empty list", 0, 260, 26, 0, [0, 0]],
    ["scrolled past the end", 26 * 9000, 260, 26, 5000, [5000, 5000]],
  ])("%s", (_, scrollTop, height, rowHeight, count, expected) => {
    expect(visibleWindow(scrollTop, height, rowHeight, count)).toEqual(expected);
  });
});
