import { expect, it } from "vitest";
import { TempoMap } from "../time/timeline";
import { row } from "../arrange/testRegions";
import { isAudioFileName, planDrop } from "./dropPlacement";

const rows = [row("1"), row("2", { type: "midi" }), row("3", { isBus: true, type: "bus" })];
const view = { pxPerMs: 0.1, scrollMs: 0, laneHeight: 50, scrollY: 0 };
const map = TempoMap.constant(120);
const describeTargets = (plan: ReturnType<typeof planDrop>) => plan.targets.map((t) => (t.kind === "track" ? t.trackId : "new"));

it.each([
  { name: "one file on the track under the pointer, snapped to the bar", files: 1, x: 250, y: 10, start: 3840, targets: ["1"] },
  { name: "further files on the rows below; a MIDI track gets a new track", files: 2, x: 0, y: 10, start: 0, targets: ["1", "new"] },
  { name: "a bus gets a new track", files: 1, x: 0, y: 110, start: 0, targets: ["new"] },
  { name: "below the last row: new tracks", files: 2, x: 120, y: 400, start: 3840, targets: ["new", "new"] },
])("$name", ({ files, x, y, start, targets }) => {
  const plan = planDrop(files, x, y, rows, map, view, "bar");
  expect(plan.startTicks).toBe(start);
  expect(describeTargets(plan)).toEqual(targets);
});

it.each([
  ["take.WAV", true],
  ["loop.aiff", true],
  ["song.flac", true],
  ["notes.txt", false],
  ["wav", false],
  ["melody.mid", false],
])("%s is audio: %s", (name, audio) => {
  expect(isAudioFileName(name)).toBe(audio);
});
