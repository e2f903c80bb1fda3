import { describe, expect, it } from "vitest";
import { outputChoices, outputKey, stripsOf } from "./strips";

const track = (id: number, extra: Record<string, unknown> = {}) => ({
  id, name: `T${id}`, type: "audio", isBus: false, isMuted: false, isSoloed: false, isSoloSafe: false,
  color: null, faderGain: 0, pan: 0, channelCount: 1, channelPans: [0], outputRouting: null, ...extra,
});
const master = { id: 999, name: "Master", type: "master", isBus: false, color: "ef4444", faderGain: -3, pan: 0, channelCount: 2, channelPans: [-1, 1] };

describe("mixer strips", () => {
  it.each([
    [null, "master"],
    [{ type: "master" }, "master"],
    [{ type: "device" }, "master"],
    [{ type: "" }, "master"],
    [{ type: "none" }, "none"],
    [{ type: "disconnected" }, "none"],
    [{ type: "bus", targetId: "12" }, "bus:12"],
    [{ type: "track", trackId: 5 }, "track:5"],
    [{ type: "bus" }, "master"],
  ])("output routing %j is the choice %s", (routing, key) => {
    expect(outputKey(routing)).toBe(key);
  });

  it("makes one strip per row, the master last, with the pans each kind has", () => {
    const strips = stripsOf([
      master,
      track(1, { isMuted: true, faderGain: -6.5, pan: -0.5, color: "FF0000" }),
      track(2, { channelCount: 2, channelPans: [-0.25, 0.75], isSoloed: true, isSoloSafe: true }),
      track(3, { type: "bus", isBus: true, channelCount: 2, channelPans: [-1, 1], outputRouting: { type: "none" } }),
      { name: "no id" },
    ]);
    expect(strips.map((s) => [s.id, s.kind])).toEqual([["1", "track"], ["2", "track"], ["3", "bus"], ["999", "master"]]);
    expect(strips[0]).toMatchObject({ muted: true, gainDb: -6.5, pans: [-0.5], color: "#FF0000", output: "master" });
    expect(strips[1]).toMatchObject({ soloed: true, soloSafe: true, pans: [-0.25, 0.75] });
    expect(strips[2]).toMatchObject({ output: "none" });
    expect(strips[3]).toMatchObject({ name: "Master", gainDb: -3, pans: [] });
  });

  it("offers the master, the other buses and none, and always the current output", () => {
    const strips = stripsOf([
      track(1, { outputRouting: { type: "track", targetId: "2" } }),
      track(2),
      track(3, { type: "bus", isBus: true, name: "Drums" }),
      track(4, { type: "bus", isBus: true, name: "Verb" }),
      master,
    ]);
    const keys = (id: string) => outputChoices(strips.find((s) => s.id === id)!, strips).map((c) => c.key);
    expect(keys("1")).toEqual(["master", "bus:3", "bus:4", "track:2", "none"]);
    expect(keys("2")).toEqual(["master", "bus:3", "bus:4", "none"]);
    expect(keys("3")).toEqual(["master", "bus:4", "none"]);
    expect(outputChoices(strips[1], strips)[1].routing).toEqual({ type: "bus", targetId: "3" });
  });
});
