import { describe, expect, it } from "vitest";
import { DEFAULT_OPTIONS, optionsOf, withTypeToggled } from "./midiRecordOptions";

describe("MIDI record options", () => {
  it("reads the transport state's options, unreadable members as their defaults", () => {
    expect(optionsOf(undefined)).toEqual(DEFAULT_OPTIONS);
    expect(
      optionsOf({ merge: true, mergeReleaseMode: "latch", waitForNote: true, inputFilter: { mode: "only", types: ["pitchBend", "bogus", "notes"] } }),
    ).toEqual({ merge: true, mergeReleaseMode: "latch", waitForNote: true, inputFilter: { mode: "only", types: ["pitchBend", "notes"] } });
    expect(optionsOf({ mergeReleaseMode: "sideways", inputFilter: { mode: "some" } })).toEqual(DEFAULT_OPTIONS);
  });

  it("toggles a message type and keeps the table's order", () => {
    const one = withTypeToggled(DEFAULT_OPTIONS, "pitchBend");
    const two = withTypeToggled(one, "notes");
    expect(two.inputFilter.types).toEqual(["notes", "pitchBend"]);
    expect(withTypeToggled(two, "notes").inputFilter.types).toEqual(["pitchBend"]);
    expect(JSON.parse(JSON.stringify(two))).toEqual({ merge: false, mergeReleaseMode: "touch", waitForNote: false, inputFilter: { mode: "all", types: ["notes", "pitchBend"] } });
  });
});
