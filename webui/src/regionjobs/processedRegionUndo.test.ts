import { describe, expect, it } from "vitest";
import { commandsToPlace, placementOf, processedRegionStep, type RegionPlacement } from "./processedRegionUndo";

/** A region as the native side answers it. */
const native = (clipId: string, start: number, end: number, extra: Record<string, unknown> = {}) => ({
  id: "region-1", trackId: 3, clipId, start: { ticks: start, millis: start / 2 }, end: { ticks: end, millis: end / 2 }, ...extra,
});

describe("the undo step of a processed region", () => {
  const before = placementOf(native("clip-a", 960, 4800, { clipStartOffset: { ticks: 480, millis: 240 } }))!;
  const after = placementOf(native("clip-b", 960, 6720))!;

  it("reads a reply's regions, and nothing that is no audio region", () => {
    expect(before).toEqual({ regionId: "region-1", clipId: "clip-a", startTicks: 960, endTicks: 4800, offsetTicks: 480, loopEnabled: false, loopLengthMillis: null });
    for (const value of [null, "region-1", {}, { id: "r", trackId: 1, start: { ticks: 0 }, end: { ticks: 9 } }, { ...native("", 0, 9), clipId: undefined }])
      expect(placementOf(value)).toBeNull();
  });

  it("points the region back at its clip, then its place, and sets its loop only when one of the two loops", () => {
    expect(commandsToPlace(before, after)).toEqual([
      { method: "regions.setClipId", params: { regionId: "region-1", clipId: "clip-a" } },
      { method: "regions.move", params: { regionId: "region-1", startTicks: 960, endTicks: 4800, clipStartOffsetTicks: 480 } },
    ]);
    const looping: RegionPlacement = { ...before, loopEnabled: true, loopLengthMillis: 1000 };
    expect(commandsToPlace(looping, after)[2]).toEqual({ method: "regions.setLoop", params: { regionId: "region-1", loopEnabled: true, loopLengthMillis: 1000 } });
    expect(commandsToPlace(after, looping)[2]).toEqual({ method: "regions.setLoop", params: { regionId: "region-1", loopEnabled: false } });
  });

  it("undoes and redoes through the bridge, and fails where the native side answers nothing", async () => {
    const sent: string[] = [];
    let gone = false;
    const step = processedRegionStep("Time stretch", before, after, async (method, params) => {
      sent.push(`${method} ${String(params.clipId ?? params.endTicks)}`);
      return gone && method === "regions.setClipId" ? null : { id: "region-1" };
    });
    await step.undo();
    await step.redo();
    expect(sent).toEqual(["regions.setClipId clip-a", "regions.move 4800", "regions.setClipId clip-b", "regions.move 6720"]);
    gone = true;
    await expect(step.undo()).rejects.toThrow("no longer there");
    expect(sent.length).toBe(5);
  });
});
