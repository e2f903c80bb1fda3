import { describe, expect, it } from "vitest";
import { takeLabel, takeMenuItems } from "./takeMenu";
import { audioRegion } from "./testRegions";

const regionView = (extra: Parameters<typeof audioRegion>[4] & { id: string }) => audioRegion(extra.id, "2", 0, 3840, { notes: [], ...extra });

describe("the take choice of a region recorded over a loop", () => {
  it.each([
    [0, 0, null],
    [1, 0, null],
    [3, 2, "Take 3 of 3"],
    [3, 0, "Take 1 of 3"],
    [3, 7, "Take 3 of 3"],
  ])("%i takes, take %i playing: %s", (takeCount, activeTake, label) => {
    expect(takeLabel({ takeCount, activeTake })).toBe(label);
  });

  it("lists every take of one region, checks the playing one and chooses another", () => {
    const chosen: number[] = [];
    const region = regionView({ id: "m1", takeCount: 3, activeTake: 2 });
    const items = takeMenuItems([region], (_, index) => chosen.push(index));
    expect(items.map((item) => [item.label, item.checked])).toEqual([
      ["Take 1", false],
      ["Take 2", false],
      ["Take 3", true],
    ]);
    items[0].run();
    items[2].run();
    expect(chosen).toEqual([0]);
  });

  it("offers nothing for several regions or a region of one take", () => {
    const two = regionView({ id: "a", takeCount: 2 });
    expect(takeMenuItems([two, regionView({ id: "b", takeCount: 2 })], () => {})).toEqual([]);
    expect(takeMenuItems([regionView({ id: "c", takeCount: 1 })], () => {})).toEqual([]);
  });
});
