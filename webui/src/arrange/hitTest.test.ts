import { expect, it } from "vitest";
import type { RegionRect } from "./geometry";
import { hitTestRegions } from "./hitTest";
import { audioRegion } from "./testRegions";

const rect = (id: string, x: number, w: number, y = 0): RegionRect => ({ region: audioRegion(id, "1", 0, 1), row: 0, x, y, w, h: 50 });
const rects = [rect("a", 100, 200), rect("b", 250, 100), rect("narrow", 400, 10), rect("low", 100, 200, 60), rect("left", 500, 100), rect("right", 600, 100)];
const fades = (r: RegionRect) => (r.region.id === "a" ? { fadeInPx: 40, fadeOutPx: 0 } : { fadeInPx: 0, fadeOutPx: 0 });

it.each([
  { name: "the body", x: 150, y: 30, hit: "a body" },
  { name: "the later region on top where two overlap", x: 280, y: 30, hit: "b body" },
  { name: "the start edge", x: 102, y: 30, hit: "a trimStart" },
  { name: "just outside the start edge", x: 98, y: 30, hit: "a trimStart" },
  { name: "the end edge", x: 348, y: 30, hit: "b trimEnd" },
  { name: "the fade-in handle in the top band", x: 141, y: 5, hit: "a fadeIn" },
  { name: "the fade-out handle at the end", x: 349, y: 5, hit: "b fadeOut" },
  { name: "an edge below the top band", x: 141, y: 30, hit: "a body" },
  { name: "a narrow region's left half", x: 402, y: 30, hit: "narrow trimStart" },
  { name: "a narrow region's right half", x: 409, y: 30, hit: "narrow trimEnd" },
  { name: "the next row", x: 150, y: 70, hit: "low body" },
  { name: "the end of a region touching the next one", x: 598, y: 30, hit: "left trimEnd" },
  { name: "the start of the region after it", x: 601, y: 30, hit: "right trimStart" },
  { name: "the fade-out handle where regions touch", x: 599, y: 5, hit: "left fadeOut" },
  { name: "empty space", x: 50, y: 30, hit: null },
  { name: "between rows", x: 150, y: 55, hit: null },
])("a press on $name", ({ x, y, hit }) => {
  const found = hitTestRegions(rects, x, y, fades);
  expect(found ? `${found.rect.region.id} ${found.zone}` : null).toBe(hit);
});
