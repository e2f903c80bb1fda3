import { describe, expect, it } from "vitest";
import type { UndoEntry } from "../../state/undoHistory";
import type { Insert } from "./insertModel";
import { insertUndoSteps } from "./insertUndo";

const utility: Insert = {
  id: "ins-1", trackId: "1", pluginType: "utility", pluginName: "Utility", bypassed: false, slotIndex: 2, isExternal: false, manufacturer: "",
  format: "", supportsKeyInput: false, keyInputTrackId: null, parameters: { gain: -3, invert: false }, automationEnabledParams: [], unavailable: null,
};

function harness(creation: "succeeds" | "fails" = "succeeds") {
  const calls: string[] = [];
  const entries: UndoEntry[] = [];
  const log = (text: string) => async () => void calls.push(text);
  const steps = insertUndoSteps({
    api: {
      create: async (trackId, type, slot, again) => void calls.push(`create ${trackId} ${type} ${slot} ${again?.insertId}`),
      delete: (id) => log(`delete ${id}`)(),
      setBypass: (id, on) => log(`bypass ${id} ${on}`)(),
      setParameter: (id, param, value) => log(`set ${id} ${param} ${value}`)(),
      move: (id, slot) => log(`move ${id} ${slot}`)(),
      transfer: (id, track, slot) => log(`transfer ${id} ${track} ${slot}`)(),
    },
    push: (entry) => entries.push(entry),
    find: (id) => (id === utility.id ? utility : undefined),
    created: async () => {
      if (creation === "fails") throw new Error("The plug-in could not be added.");
    },
  });
  /** The calls of the edit, of its undo, and of its redo. */
  const travel = async () => {
    const edit = calls.splice(0);
    await entries[0].undo();
    const undo = calls.splice(0);
    await entries[0].redo();
    return { edit, undo, redo: calls.splice(0), label: entries[0].label };
  };
  return { steps, entries, travel };
}

describe("insert undo steps", () => {
  it.each([
    ["bypass", (s: ReturnType<typeof harness>["steps"]) => s.setBypass(utility, true), "Bypass plug-in", ["bypass ins-1 false"], ["bypass ins-1 true"]],
    ["parameter", (s: ReturnType<typeof harness>["steps"]) => s.setParameter(utility, "gain", -9), "Change plug-in parameter", ["set ins-1 gain -3"], ["set ins-1 gain -9"]],
    ["move", (s: ReturnType<typeof harness>["steps"]) => s.move(utility, 0), "Move plug-in", ["move ins-1 2"], ["move ins-1 0"]],
    ["transfer", (s: ReturnType<typeof harness>["steps"]) => s.transfer(utility, "4", 1), "Move plug-in to another track", ["transfer ins-1 1 2"], ["transfer ins-1 4 1"]],
    ["add", async (s: ReturnType<typeof harness>["steps"]) => s.added("ins-1"), "Add plug-in", ["delete ins-1"],
      ["create 1 utility 2 ins-1", "set ins-1 gain -3", "set ins-1 invert false"]],
    ["delete", (s: ReturnType<typeof harness>["steps"]) => s.remove({ ...utility, bypassed: true }), "Delete plug-in",
      ["create 1 utility 2 ins-1", "set ins-1 gain -3", "set ins-1 invert false", "bypass ins-1 true"], ["delete ins-1"]],
  ] as const)("%s is one step that undoes and redoes itself", async (_name, edit, label, undo, redo) => {
    const h = harness();
    await edit(h.steps);
    expect(h.entries).toHaveLength(1);
    const trip = await h.travel();
    expect(trip).toMatchObject({ label, undo, redo });
  });

  it("records no step for an edit that changes nothing or the native side refused", async () => {
    const h = harness();
    await h.steps.setBypass(utility, false);
    await h.steps.setParameter(utility, "gain", -3);
    await h.steps.setParameter(utility, "unknown", 1);
    expect(h.entries).toEqual([]);
  });

  it("an undo of a deletion whose plug-in cannot be made again fails and sets nothing", async () => {
    const h = harness("fails");
    await h.steps.remove(utility);
    await expect(h.entries[0].undo()).rejects.toThrow("could not be added");
  });

  it("changes of one parameter share a key, so a drag coalesces into one step", async () => {
    const h = harness();
    await h.steps.setParameter(utility, "gain", -4);
    await h.steps.setParameter(utility, "invert", true);
    expect(h.entries.map((e) => e.coalesceKey)).toEqual(["insert ins-1 gain", "insert ins-1 invert"]);
  });
});
