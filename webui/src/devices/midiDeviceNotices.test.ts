import { describe, expect, it } from "vitest";
import { midiDeviceNoticeTexts } from "./midiDeviceNotices";

describe("MIDI device notices", () => {
  it.each([
    [{ added: [], removed: ["Keys"], activity: "recording" }, ["MIDI input Keys was disconnected during recording"]],
    [{ added: ["Pad", "Pad"], removed: [], activity: "playing" }, ["MIDI input Pad was connected while playing", "MIDI input Pad was connected while playing"]],
    [{ added: ["New"], removed: ["Old"], activity: "playing" }, ["MIDI input Old was disconnected while playing", "MIDI input New was connected while playing"]],
    [{ added: [3], removed: "Keys", activity: "recording" }, []],
    ["Keys", []],
  ])("%j says %j", (data, expected) => expect(midiDeviceNoticeTexts(data)).toEqual(expected));
});
