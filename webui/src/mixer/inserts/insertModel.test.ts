import { describe, expect, it } from "vitest";
import { dropAction, keyboardMove } from "./insertDrag";
import { insertsOfTrack, lowestFreeSlot, parseInsertList, unavailableWords } from "./insertModel";

const insert = (id: string, trackId: number, slotIndex: number, extra: Record<string, unknown> = {}) => ({
  id, trackId, slotIndex, pluginType: "UTILITY", pluginName: "Utility", bypassed: false, isExternal: false, parameters: {}, supportsKeyInput: false, ...extra,
});

const rowsOf = (slots: number[], trackId: number = 1001) => parseInsertList(slots.map((slot, i) => insert(String.fromCharCode(65 + i), trackId, slot)));

describe("insert list", () => {
  it("reads the native list: placeholders, key inputs and numbers as given, entries without an id skipped", () => {
    const list = parseInsertList([
      insert("ins-1", 1001, 2, { keyInput: { kind: "track", trackId: 1002 }, supportsKeyInput: true, parameters: { gain: -6, look: "dark", nested: {} } }),
      { pluginType: "EQ" },
      insert("ins-2", 999, 0, { pluginType: "VST3-x", pluginName: "", unavailable: { reason: "not_installed" } }),
    ]);
    expect(list.map((i) => i.id)).toEqual(["ins-1", "ins-2"]);
    expect(list[0]).toMatchObject({ trackId: "1001", keyInputTrackId: "1002", parameters: { gain: -6, look: "dark" } });
    expect(list[1]).toMatchObject({ trackId: "999", pluginName: "VST3-x", unavailable: { reason: "not_installed", detail: "" } });
  });

  it("lays a strip's inserts out in slot order and finds the lowest free slot", () => {
    const list = parseInsertList([insert("c", 1001, 5), insert("a", 1001, 0), insert("x", 1002, 1), insert("b", 1001, 1)]);
    const rows = insertsOfTrack(list, "1001");
    expect(rows.map((r) => r.id)).toEqual(["a", "b", "c"]);
    expect(lowestFreeSlot(rows)).toBe(2);
    expect(lowestFreeSlot(rows, 3)).toBe(3);
    expect(lowestFreeSlot(rowsOf([...Array(20).keys()]))).toBeNull();
    expect(lowestFreeSlot(rowsOf([...Array(19).keys()]), 19)).toBe(19);
  });

  it.each([
    [{ reason: "blocked", detail: "crashed while loading" }, "blocked (crashed while loading)"],
    [{ reason: "blocked", detail: "" }, "blocked"],
    [{ reason: "failed_to_load", detail: "no processor" }, "failed to load"],
    [{ reason: "not_scanned_yet", detail: "" }, "not scanned yet"],
    [{ reason: "not_installed", detail: "" }, "not installed on this computer"],
    [{ reason: "unsupported_by_this_version", detail: "" }, "needs a newer version of Quillmoor"],
    [{ reason: "something new", detail: "" }, "something new"],
  ])("says why %j is inactive", (unavailable, words) => {
    expect(unavailableWords(unavailable)).toBe(words);
  });
});

describe("dragging inserts", () => {
  // A, B, C, D in slots 0, 1, 2, 5.
  const rows = rowsOf([0, 1, 2, 5]);

  it.each([
    ["A", 3, { kind: "move", newSlotIndex: 2 }],   // below C: B, C, A, D
    ["D", 1, { kind: "move", newSlotIndex: 1 }],   // above B: A, D, B, C
    ["B", 0, { kind: "move", newSlotIndex: 0 }],
    ["A", 4, { kind: "move", newSlotIndex: 5 }],   // after the last
    ["B", 1, { kind: "none" }],                     // its own place
    ["B", 2, { kind: "none" }],
  ])("moves %s within its strip into gap %i", (id, gap, expected) => {
    const dragged = rows.find((row) => row.id === id)!;
    expect(dropAction(dragged, "1001", rows, gap)).toMatchObject(expected);
  });

  it("transfers to another strip into the first free slot after the row before the gap", () => {
    const dragged = rowsOf([3], 1002)[0];
    expect(dropAction(dragged, "1001", rows, 0)).toEqual({ kind: "transfer", insertId: "A", newTrackId: "1001", newSlotIndex: 3 });
    expect(dropAction(dragged, "1001", rows, 3)).toMatchObject({ newSlotIndex: 3 });
    expect(dropAction(dragged, "1001", rows, 4)).toMatchObject({ newSlotIndex: 6 });
    expect(dropAction(dragged, "1001", rowsOf([...Array(20).keys()]), 2)).toEqual({ kind: "none" });
  });

  it("swaps a focused row with its neighbour from the keyboard", () => {
    expect(keyboardMove(rows, "C", -1)).toEqual({ kind: "move", insertId: "C", newSlotIndex: 1 });
    expect(keyboardMove(rows, "C", 1)).toEqual({ kind: "move", insertId: "C", newSlotIndex: 5 });
    expect(keyboardMove(rows, "A", -1)).toEqual({ kind: "none" });
    expect(keyboardMove(rows, "D", 1)).toEqual({ kind: "none" });
  });
});
