import { describe, expect, it } from "vitest";
import { disabledReason, regionActionLabels, regionActionOrder } from "./regionActions";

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
});
