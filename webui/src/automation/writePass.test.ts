import { describe, expect, it } from "vitest";
import type { AutomationLane, LanePoint } from "../bridge/families/automation";
import { TempoMap } from "../time/timeline";
import { trackMuteTarget, trackTargetOf } from "./targets";
import { MIN_POINT_GAP_MS, passKindOf, WritePass } from "./writePass";

const volume = trackTargetOf("volume", 0, 2);
const lane = (points: [number, number][]): AutomationLane => ({
  id: "lane-a", trackId: "1", target: volume, bypassed: false,
  points: points.map(([millis, value]) => ({ position: { millis }, value })),
});
const millisOf = (p: LanePoint) => ("millis" in p.position ? p.position.millis : NaN);
const tempo = TempoMap.constant(120);

describe("write pass", () => {
  it.each([
    ["touch", "continuous", "touch"],
    ["latch", "continuous", "latch"],
    ["touch_latch", "continuous", "touch"],
    ["touch_latch", "boolean", "latch"],
    ["write", "continuous", "write"],
    ["read", "continuous", null],
    ["off", "continuous", null],
  ] as const)("mode %s on a %s control writes as %s", (mode, kind, expected) => {
    expect(passKindOf(mode, kind)).toBe(expected);
  });

  it("keeps at most 50 points a second and drops changes under 0.1 dB until 250 ms pass", () => {
    const pass = new WritePass(lane([]), "linear", tempo, 0);
    // A hand sweeping fast: a value every 5 ms, each 1 dB apart.
    for (let t = 0; t <= 1000; t += 5) pass.write(t, -t / 5);
    const times = pass.laneUntil().points.map(millisOf);
    expect(times.length).toBeLessThanOrEqual(52);
    for (let i = 1; i < times.length - 1; i++) expect(times[i] - times[i - 1]).toBeGreaterThanOrEqual(MIN_POINT_GAP_MS);

    // A hand that trembles by 0.05 dB: a point only every 250 ms.
    const still = new WritePass(lane([]), "linear", tempo, 0);
    for (let t = 0; t <= 1000; t += 10) still.write(t, -6 + (t % 20 ? 0.05 : 0));
    expect(still.pointCount).toBe(5);
  });

  it("replaces the lane's points inside the written span only and holds the last value to its end", () => {
    const pass = new WritePass(lane([[1000, 0], [3000, 0], [5000, 0]]), "linear", tempo, 2000);
    pass.write(2000, -3);
    pass.write(2500, -12);
    const points = pass.laneUntil(4000).points.map((p) => [millisOf(p), p.value]);
    expect(points).toEqual([[1000, 0], [2000, -3], [2500, -12], [4000, -12], [5000, 0]]);
  });

  it("starts a Write pass where playback started, at the first value given", () => {
    const pass = new WritePass(lane([[500, 0]]), "linear", tempo, 1000);
    pass.write(1800, -6);
    expect(pass.laneUntil(2000).points.map((p) => [millisOf(p), p.value])).toEqual([[500, 0], [1000, -6], [1800, -6], [2000, -6]]);
  });

  it("writes ticks on a musical track and ignores values from before its latest time", () => {
    const pass = new WritePass(lane([]), "musical", tempo, 0);
    pass.write(500, -1);
    expect(pass.write(400, -2)).toBe(false);
    expect(pass.laneUntil(1000).points.map((p) => p.position)).toEqual([{ ticks: 0 }, { ticks: 960 }, { ticks: 1920 }]);
  });

  it("leaves the lane as it was when nothing was written", () => {
    const before = lane([[1000, -3]]);
    expect(new WritePass(before, "linear", tempo, 0).laneUntil(2000).points).toEqual(before.points);
  });

  it.each([
    // On a lane with points, Touch goes back to the lane at the release; Latch and Write hold.
    ["touch", [[0, 0], [6000, 0]], undefined, [[0, 0], [2000, 1], [2400, 1], [2400, 0], [6000, 0]]],
    ["latch", [[0, 0], [6000, 0]], undefined, [[0, 0], [2000, 1], [2400, 1], [6000, 0]]],
    // On a blank lane the value before the pass holds on both sides of it, whatever the kind.
    ["touch", [], 0, [[2000, 0], [2000, 1], [2400, 1], [2400, 0]]],
    ["latch", [], 0, [[2000, 0], [2000, 1], [2400, 1], [2400, 0]]],
    // Without a known value before it, a blank lane takes the written value throughout.
    ["latch", [], undefined, [[2000, 1], [2400, 1]]],
    // The release read a moment before the last value written (the playhead corrected
    // back by a report): the pass ends at that value, then goes back.
    ["touch", [], 0, [[2000, 0], [2000, 1], [2500, 1], [2500, 0]], 2500],
  ] as const)("a %s pass of a switch over %j (resting %s) ends as %j", (kind, before, resting, expected, lastWritten?: number) => {
    const mute: AutomationLane = { ...lane(before.map(([t, v]) => [t, v] as [number, number])), target: trackMuteTarget() };
    const pass = new WritePass(mute, "linear", tempo, 2000, resting);
    pass.write(2000, 1);
    if (lastWritten !== undefined) pass.write(lastWritten, 1);
    expect(pass.laneUntil(2400, { touch: kind === "touch" }).points.map((p) => [millisOf(p), p.value])).toEqual(expected);
  });
});
