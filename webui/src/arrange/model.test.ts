import { describe, expect, it } from "vitest";
import { regionViewOf, trackRowsOf } from "./model";

describe("track rows from the track list", () => {
  it("keeps tracks and buses in order and leaves out the master and unreadable entries", () => {
    const rows = trackRowsOf([
      { id: 12, name: "Bass", type: "audio", color: "ff8800", isMuted: true, faderGain: -6, pan: -0.5 },
      { id: "13", name: "Verb", type: "bus", isBus: true },
      { id: 999, name: "Master", type: "master" },
      { name: "no id" },
      null,
      { id: 14, type: "midi", color: "#12345", faderGain: "loud" },
    ]);
    expect(rows.map((r) => [r.id, r.isBus, r.color, r.isMuted, r.faderGain, r.pan])).toEqual([
      ["12", false, "FF8800", true, -6, -0.5],
      ["13", true, null, false, 0, 0],
      ["14", false, null, false, 0, 0],
    ]);
  });
});

describe("regions from the region list", () => {
  const audio = {
    id: "region-1", trackId: 12, start: { ticks: 960, millis: 500 }, end: { ticks: 2880, millis: 1500 },
    clipStartOffset: { ticks: 0, millis: 250 }, clipId: "clip-1", clipDuration: { millis: 4000 }, clipGain: -3,
    fadeIn: { millis: 10 }, crossfadeIn: { millis: 40 }, adjacentLeftId: "region-0", loopEnabled: false,
  };

  it("reads what the timeline draws", () => {
    expect(regionViewOf(audio)).toMatchObject({
      trackId: "12", startTicks: 960, endTicks: 2880, offsetMillis: 250, clipDurationMillis: 4000, clipGainDb: -3,
      fadeInMillis: 10, fadeOutMillis: 0, crossfadeInMillis: 40, adjacentLeftId: "region-0", notes: null, muted: false,
    });
  });

  it("reads MIDI notes, leaving out unreadable ones", () => {
    const midi = { id: "m", trackId: 3, start: { ticks: 0, millis: 0 }, end: { ticks: 960, millis: 500 }, midiNotes: [
      { pitch: 60, startTicks: 0, durationTicks: 240, muted: true }, { pitch: "C4", startTicks: 0, durationTicks: 1 },
    ] };
    expect(regionViewOf(midi)?.notes).toEqual([{ pitch: 60, startTicks: 0, durationTicks: 240, muted: true }]);
  });

  it.each([
    { name: "no start", region: { ...audio, start: undefined } },
    { name: "a start without ticks", region: { ...audio, start: { millis: 5 } } },
    { name: "no track", region: { ...audio, trackId: undefined } },
  ])("leaves out a region with $name", ({ region }) => {
    expect(regionViewOf(region)).toBeNull();
  });
});
