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

import { laneAfterPointEdit, windowActionOf } from "./automationWindowLink";
import { TempoMap } from "../time/timeline";
import type { AutomationLane } from "../bridge/families/automation";

describe("editing in the automation window", () => {
  const tempo = TempoMap.constant(120);
  const volume: AutomationLane = {
    id: "a", trackId: "1", bypassed: false,
    target: { type: "TRACK", parameterId: "volume", valueKind: "continuous", minValue: -100, maxValue: 6, defaultValue: 0 },
    points: [{ position: { millis: 4000 }, value: -12 }, { position: { millis: 2000 }, value: 0 }],
  };

  it("shows the chosen lane's points in time order, in seconds on either time base", () => {
    const tracks = [
      { id: "1", name: "Audio", channelCount: 1, automationLanes: [volume] },
      { id: "2", name: "Keys", channelCount: 2, timeBase: "musical", automationLanes: [{ ...volume, id: "m", trackId: "2", points: [{ position: { ticks: 1920 }, value: -3 }] }] },
    ];
    expect(automationWindowStateOf(tracks, [], "a", tempo).editing).toMatchObject({ id: "a", name: "Audio: Volume", total: 2, points: [{ seconds: 2, value: 0 }, { seconds: 4, value: -12 }] });
    expect(automationWindowStateOf(tracks, [], "m", tempo).editing?.points).toEqual([{ seconds: 1, value: -3 }]);
    expect(automationWindowStateOf(tracks, [], "gone", tempo).editing).toBeUndefined();
  });

  it.each([
    [{ type: "addPoint", laneId: "a", seconds: 1, value: -3 }, true],
    [{ type: "addPoint", laneId: "a", seconds: -1, value: -3 }, false],
    [{ type: "addPoint", laneId: "a", seconds: 1, value: Number.NaN }, false],
    [{ type: "addPoint", laneId: 7, seconds: 1, value: 0 }, false],
    [{ type: "setPoint", laneId: "a", index: 1.5, at: 2, seconds: 1, value: 0 }, false],
    [{ type: "deletePoint", laneId: "a", index: 0, at: 2 }, true],
    [{ type: "setBypass", laneId: "a", bypassed: "yes" }, false],
    [{ type: "select", laneId: null }, true],
    [{ type: "format disk" }, false],
  ])("%j is an action: %s", (data, accepted) => {
    expect(windowActionOf(data as Record<string, unknown>) !== null).toBe(accepted);
  });

  it("adds, moves and deletes points, keeps values in range, and refuses a point that moved since", () => {
    const at = (lane: AutomationLane | null) => lane?.points.map((p) => ["millis" in p.position ? p.position.millis : -1, p.value]);
    expect(at(laneAfterPointEdit(volume, { type: "addPoint", laneId: "a", seconds: 3, value: 40 }, "linear", tempo))).toEqual([[2000, 0], [4000, -12], [3000, 6]]);
    expect(at(laneAfterPointEdit(volume, { type: "setPoint", laneId: "a", index: 1, at: 4, seconds: 5, value: -6 }, "linear", tempo))).toEqual([[2000, 0], [5000, -6]]);
    expect(at(laneAfterPointEdit(volume, { type: "deletePoint", laneId: "a", index: 0, at: 2 }, "linear", tempo))).toEqual([[4000, -12]]);
    expect(laneAfterPointEdit(volume, { type: "deletePoint", laneId: "a", index: 0, at: 3 }, "linear", tempo)).toBeNull();
    expect(laneAfterPointEdit(volume, { type: "setPoint", laneId: "a", index: 5, at: 2, seconds: 1, value: 0 }, "linear", tempo)).toBeNull();
    const musical = laneAfterPointEdit(volume, { type: "addPoint", laneId: "a", seconds: 1, value: 0 }, "musical", tempo);
    expect(musical?.points[2].position).toEqual({ ticks: 1920 });
  });
});

import { formatSeconds, parseSeconds } from "./AutomationWindowPage";

describe("times typed into the automation window", () => {
  it.each([
    ["2.5", 2.5],
    ["0:02.500", 2.5],
    ["1:05", 65],
    ["3 s", 3],
    ["-1", null],
    ["", null],
    ["abc", null],
    ["1:75", null],
  ])("%j reads as %j", (text, seconds) => {
    expect(parseSeconds(text)).toBe(seconds);
  });

  it("writes what it reads back", () => {
    for (const seconds of [0, 2.5, 65.125]) expect(parseSeconds(formatSeconds(seconds))).toBeCloseTo(seconds, 6);
  });
});
