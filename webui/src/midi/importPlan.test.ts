import { describe, expect, it } from "vitest";
import { importPlan, planSummary } from "./importPlan";
import { SMF_FIXTURES } from "./fixtures/smfFixtures";
import { parseSmf, type SmfFile } from "./smf";

const file = (name: keyof typeof SMF_FIXTURES): SmfFile => {
  const parsed = parseSmf(Uint8Array.from(atob(SMF_FIXTURES[name].base64), (c) => c.charCodeAt(0)));
  if (!parsed.ok) throw new Error(parsed.message);
  return parsed.file;
};
const options = { atTicks: 3840, ticksPerBar: 3840, secondsToTicks: (s: number) => s * 1920, fileName: "song", newId: () => "id" };

describe("import plans", () => {
  it("format 0: one track per channel, named from the track or numbered", () => {
    const plan = importPlan(file("format0-three-channels"), options);
    expect(plan.tracks.map((t) => [t.name, t.notes.map((n) => n.channel)[0], t.notes.length])).toEqual([
      ["MIDI 1", 0, 2],
      ["MIDI 2", 1, 2],
      ["MIDI 3", 9, 2],
    ]);
    expect(plan.tracks.map((t) => t.controllers.length)).toEqual([2, 2, 1]);
  });

  it("format 1: one track per file track with events; regions from the import point to the bar after the last event", () => {
    const plan = importPlan(file("format1-three-tracks"), options);
    expect(plan.tracks.map((t) => [t.name, t.startTicks, t.endTicks])).toEqual([
      ["Piano", 3840, 7680],
      ["Bass", 3840, 7680],
      ["MIDI 1", 3840, 7680],
    ]);
    expect(plan.tempoBpm).toBe(100);
    expect(plan.timeSignature).toEqual({ numerator: 6, denominator: 8 });
  });

  it("says that later tempo changes are not kept, and what was left out", () => {
    expect(planSummary(importPlan(file("tempo-change"), options))).toContain("Later tempo changes are not kept: the session has one tempo.");
    expect(planSummary(importPlan(file("format0-three-channels"), options)).slice(-1)[0]).toBe("1 other event (text, lyrics, system exclusive) left out.");
  });
});
