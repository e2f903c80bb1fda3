import { describe, expect, it } from "vitest";
import { choiceKeyOf, inputChoicesFor, inputUsingBadge } from "./inputChoices";

const audio = [
  { id: "system", name: "system", isInput: true, isDefault: true },
  { id: "usb", name: "USB Mic", isInput: true, isDefault: false },
  { id: "out", name: "Speakers", isInput: false, isDefault: true },
];
const midi = [
  { id: "all_midi_in", name: "All MIDI Ins", isInput: true, isEnabled: true },
  { id: "kb", name: "Keys 49", isInput: true, isEnabled: true },
];
const sources = [
  { id: "1", name: "Vox", isBus: false },
  { id: "2", name: "Drums", isBus: false },
  { id: "9", name: "Verb", isBus: true },
];

describe("the input chooser", () => {
  it("offers an audio track no input, the session input, other inputs, buses and the other tracks", () => {
    const choices = inputChoicesFor({ id: "1", isMidi: false }, audio, midi, sources);
    expect(choices.map((c) => [c.label, c.key])).toEqual([
      ["No Input", "none"],
      ["Session input (system)", "device:"],
      ["USB Mic", "device:USB Mic"],
      ["Drums", "track:2"],
      ["Verb", "bus:9"],
    ]);
    expect(choices.find((c) => c.key === "bus:9")?.routing).toEqual({ type: "bus", sourceId: "9" });
  });

  it("offers a MIDI track its MIDI inputs, all of them first, and no audio", () => {
    const choices = inputChoicesFor({ id: "3", isMidi: true }, audio, midi, sources);
    expect(choices.map((c) => c.label)).toEqual(["No Input", "Preferred MIDI input", "All MIDI inputs", "Keys 49"]);
    expect(choices[2].routing).toEqual({ type: "midi", sourceId: "All MIDI Ins" });
  });

  it.each([
    [undefined, false, "device:"],
    [{ type: "" }, false, "device:"],
    [{ type: "device", sourceId: "USB Mic" }, false, "device:USB Mic"],
    [{ type: "device", deviceId: "USB Mic" }, false, "device:USB Mic"],
    [{ type: "none" }, false, "none"],
    [{ type: "bus", sourceId: "9" }, false, "bus:9"],
    ["text", true, "midi:"],
  ])("reads the routing %j as the choice %s", (routing, isMidi, key) => {
    expect(choiceKeyOf(routing, isMidi as boolean)).toBe(key);
  });

  it("explains a replaced input in a badge", () => {
    expect(inputUsingBadge(null, {})).toBeNull();
    const badge = inputUsingBadge("system", { type: "device", sourceId: "Interface A" });
    expect(badge?.text).toBe("Using system");
    expect(badge?.explanation).toContain('"Interface A" isn\'t open');
  });
});
