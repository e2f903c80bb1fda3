import { expect, it } from "vitest";
import { TempoMap } from "../time/timeline";
import { gridTicks, snapTicks, type SnapMode } from "./snap";

const fourFour = TempoMap.constant(120);
const sixEight = TempoMap.constant(120, { numerator: 6, denominator: 8 });

it.each<{ map: TempoMap; mode: SnapMode; ticks: number; snapped: number; step: number | null }>([
  { map: fourFour, mode: "bar", ticks: 5000, snapped: 3840, step: 3840 },
  { map: fourFour, mode: "bar", ticks: 5800, snapped: 7680, step: 3840 },
  { map: fourFour, mode: "beat", ticks: 1500, snapped: 1920, step: 960 },
  { map: fourFour, mode: "1/8", ticks: 700, snapped: 480, step: 480 },
  { map: fourFour, mode: "1/16", ticks: 370, snapped: 480, step: 240 },
  { map: fourFour, mode: "off", ticks: 1234.5, snapped: 1234.5, step: null },
  { map: fourFour, mode: "off", ticks: -3, snapped: 0, step: null },
  { map: sixEight, mode: "beat", ticks: 700, snapped: 480, step: 480 },
  { map: sixEight, mode: "bar", ticks: 1500, snapped: 2880, step: 2880 },
  { map: fourFour, mode: "bar", ticks: -2000, snapped: 0, step: 3840 },
])("$mode snaps $ticks to $snapped", ({ map, mode, ticks, snapped, step }) => {
  expect(gridTicks(map, mode)).toBe(step);
  expect(snapTicks(map, ticks, mode)).toBe(snapped);
});
