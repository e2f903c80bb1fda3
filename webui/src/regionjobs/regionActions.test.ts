import { describe, expect, it } from "vitest";
import { disabledReason, regionActionEntries, regionActionLabels, regionActionOrder } from "./regionActions";

describe("region actions", () => {
  const audio = { isMidi: false, audioMissing: false, beingProcessed: false };
  it("offers every action for an audio region", () => {
    expect(regionActionOrder.map((id) => regionActionLabels[id])).toEqual([
      "Invert phase", "Time stretch and pitch…", "Detect tempo and key", "Warp to session tempo…", "Waveform and loudness…", "Export audio…",
    ]);
    expect(regionActionOrder.every((id) => disabledReason(id, audio) === null)).toBe(true);
  });

  it("says why an action cannot be chosen", () => {
    expect(disabledReason("details", { ...audio, isMidi: true })).toBe("Only audio regions have audio to work on");
    expect(disabledReason("export", { ...audio, audioMissing: true })).toBe("The region's audio file is missing");
    const busy = { ...audio, beingProcessed: true };
    expect(regionActionOrder.filter((id) => disabledReason(id, busy) !== null)).toEqual(["invert", "stretch", "warp"]);
    expect(disabledReason("stretch", busy)).toBe("Already being processed");
  });

  it("gives a menu the same entries for one region, and one-region actions nothing more for several", () => {
    const midi = { ...audio, isMidi: true };
    const reasons = (regions: typeof audio[]) => regionActionEntries(regions).map((entry) => [entry.label, entry.unavailableReason]);
    expect(reasons([audio])).toEqual(regionActionOrder.map((id) => [regionActionLabels[id], null]));
    expect(reasons([midi])).toEqual(regionActionOrder.map((id) => [regionActionLabels[id], disabledReason(id, midi)]));

    const two = regionActionEntries([audio, audio]);
    expect(two.filter((entry) => entry.unavailableReason === null).map((entry) => entry.id)).toEqual(["details"]);
    expect(regionActionEntries([audio, midi]).find((entry) => entry.id === "details")?.unavailableReason).toBe("Only audio regions have audio to work on");
    expect(regionActionEntries([]).every((entry) => entry.unavailableReason !== null)).toBe(true);
  });
});
