import { expect, it } from "vitest";
import { TempoMap } from "../time/timeline";
import { parseMarkerPosition } from "./MarkersPanel";

it.each([
  ["9:1:000", 8 * 3840],
  ["9", 8 * 3840],
  ["0:16.000", 8 * 3840],
  ["0:02.5", 4800],
  ["nine", null],
])("reads %s as a marker position", (text, ticks) => {
  expect(parseMarkerPosition(TempoMap.constant(120), text)?.ticks ?? null).toBe(ticks);
});
