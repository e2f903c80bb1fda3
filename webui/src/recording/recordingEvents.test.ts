import { describe, expect, it } from "vitest";
import { completedRegionIds, recordingNoticeOf } from "./recordingEvents";

describe("recording events", () => {
  it.each([
    [{ clipId: "c", regionId: "r1", trackId: 5, wasDiscarded: false, isAudio: true }, ["r1"]],
    [{ wasDiscarded: false, trackId: 5, createdRegionIds: ["a"], changedRegionIds: ["b", "a"] }, ["a", "b"]],
    [{ wasDiscarded: true }, []],
    [null, []],
  ])("a finished take %j selects %j", (data, ids) => {
    expect(completedRegionIds(data)).toEqual(ids);
  });

  it("offers the cure that fits the notice", () => {
    expect(recordingNoticeOf({ trackId: 0, code: "silent-take", title: "Silent recording", message: "Check the device." })).toEqual({
      code: "silent-take",
      text: "Silent recording. Check the device.",
      trackId: null,
      cure: "session",
    });
    expect(recordingNoticeOf({ trackId: 7, code: "midi-no-input-device", message: "No MIDI input." })?.cure).toBe("io");
    expect(recordingNoticeOf({ trackId: 0, code: "track-input-replaced", title: "Track input not available", message: "x" })?.cure).toBe("io");
    expect(recordingNoticeOf({ trackId: 0, code: "audio-dropouts", message: "x" })).toBeNull();
  });
});
