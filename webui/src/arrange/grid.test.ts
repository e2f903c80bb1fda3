import { expect, it } from "vitest";
import { TempoMap } from "../time/timeline";
import { gridLines } from "./grid";

const map = TempoMap.constant(120);

it.each([
  // 2 s bars: 100 px per bar at 0.05 px/ms, beats every 25 px.
  { name: "bars and beats", pxPerMs: 0.05, scrollMs: 0, width: 210, bars: "1,2,3", beats: 6, labels: "1,2,3" },
  { name: "scrolled into bar 2", pxPerMs: 0.05, scrollMs: 2500, width: 100, bars: "3", beats: 4, labels: "3" },
  // 10 px per bar: beats are left out and every 8th bar is labelled.
  { name: "zoomed out", pxPerMs: 0.005, scrollMs: 0, width: 100, bars: "1,2,3,4,5,6,7,8,9,10,11", beats: 0, labels: "1,9" },
])("$name", ({ pxPerMs, scrollMs, width, bars, beats, labels }) => {
  const lines = gridLines(map, { pxPerMs, scrollMs, laneHeight: 50, scrollY: 0 }, width);
  expect(lines.filter((l) => l.kind === "bar").map((l) => l.bar).join(",")).toBe(bars);
  expect(lines.filter((l) => l.kind === "beat")).toHaveLength(beats);
  expect(lines.filter((l) => l.labelled).map((l) => l.bar).join(",")).toBe(labels);
});

it("follows the time signature", () => {
  const threeFour = TempoMap.constant(120, { numerator: 3, denominator: 4 });
  const lines = gridLines(threeFour, { pxPerMs: 0.05, scrollMs: 0, laneHeight: 50, scrollY: 0 }, 75);
  expect(lines.map((l) => `${l.kind}@${Math.round(l.x)}`).join(" ")).toBe("bar@0 beat@25 beat@50 bar@75");
});
