import { describe, expect, it } from "vitest";
import type { SendJson } from "../../bridge/families/sends";
import type { Strip } from "../strips";
import { feedersOf, sendDestinations, sendsOf } from "./sendRows";

const strip = (id: string, kind: Strip["kind"], extra: Partial<Strip> = {}): Strip => ({
  id, kind, name: kind === "master" ? "Master" : `S${id}`, color: null, muted: false, soloed: false, soloSafe: false, gainDb: 0, pans: [0],
  output: "master", channelCount: 1, automationMode: "read", armed: false, inputMonitor: false, recordEnableRefusal: null, ...extra,
});
const send = (id: string, source: number, destination: number, slotIndex: number): SendJson => ({
  id, sourceTrackId: source, destinationTrackId: destination, slotIndex, levelDb: 0, pan: 0, channelPans: [0], bypassed: false, preFader: false,
  followMainPan: false,
});

describe("send rows", () => {
  const strips = [strip("1", "track", { output: "bus:3" }), strip("2", "track"), strip("3", "bus"), strip("4", "bus"), strip("999", "master")];
  const sends = [send("b", 1, 4, 1), send("a", 1, 3, 0), send("c", 2, 3, 0)];

  it("lists a strip's sends by their slot", () => {
    expect(sendsOf("1", sends).map((s) => s.id)).toEqual(["a", "b"]);
    expect(sendsOf("999", sends)).toEqual([]);
  });

  it("offers every bus but the strip itself, and nothing on the master", () => {
    expect(sendDestinations(strips[2], strips).map((s) => s.id)).toEqual(["4"]);
    expect(sendDestinations(strips[0], strips).map((s) => s.id)).toEqual(["3", "4"]);
    expect(sendDestinations(strips[4], strips)).toEqual([]);
  });

  it("names what feeds a bus: outputs and sends, each once, in strip order", () => {
    expect(feedersOf(strips[2], strips, sends)).toEqual(["S1", "S2"]);
    expect(feedersOf(strips[3], strips, sends)).toEqual(["S1"]);
  });
});
