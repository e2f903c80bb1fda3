import { describe, expect, it } from "vitest";
import { automationWindowStateOf } from "./automationWindowLink";

describe("what the automation window shows", () => {
  it("names every lane by its track and target, in track order", () => {
    const tracks = [
      { id: "1", name: "Audio 1", channelCount: 2, automationLanes: [
        { id: "a", trackId: "1", target: { type: "TRACK", parameterId: "volume" }, points: [], bypassed: false },
        { id: "b", trackId: "1", target: { type: "TRACK", parameterId: "pan", channelIndex: 1 }, points: [], bypassed: false },
      ] },
      { id: "2", name: "Bus", channelCount: 1, automationLanes: [{ id: "c", trackId: "2", target: { type: "TRACK", parameterId: "pan" }, points: [], bypassed: false }] },
      { id: "3", name: "Empty", automationLanes: [] },
      "not a track",
    ];
    expect(automationWindowStateOf(tracks, [])).toEqual({
      title: "Automation",
      lanes: [
        { id: "a", name: "Audio 1: Volume" },
        { id: "b", name: "Audio 1: Pan R" },
        { id: "c", name: "Bus: Pan" },
      ],
    });
  });
});
