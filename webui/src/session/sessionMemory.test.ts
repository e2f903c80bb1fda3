import { expect, it } from "vitest";
import { decodeSessionMemory, encodeSessionMemory, SessionMemory } from "./sessionMemory";

it("reads back the session memory it wrote", () => {
  const memory: SessionMemory = {
    path: "/s/demo/demo.qms",
    edited: true,
    loopRange: { startTicks: 0, endTicks: 3840 },
    panDepthDb: -4.5,
    audio: { inputDeviceId: "system", outputDeviceId: "system", sampleRate: 48000 },
    kept: { inserts: [{ id: "ins-1" }] },
  };
  expect(decodeSessionMemory(encodeSessionMemory(memory))).toEqual(memory);
});

it.each([null, "", "{", "[]", "42"])("remembers no session from %j", (text) => {
  expect(decodeSessionMemory(text)).toBeNull();
});

it("reads damaged members as absent", () => {
  expect(decodeSessionMemory(JSON.stringify({ path: 3, loopRange: { startTicks: "0" }, audio: [], kept: { sends: "x" } }))).toEqual({
    path: null,
    edited: false,
    loopRange: null,
    panDepthDb: -3,
    audio: { inputDeviceId: "", outputDeviceId: "", sampleRate: 0 },
    kept: {},
  });
});
