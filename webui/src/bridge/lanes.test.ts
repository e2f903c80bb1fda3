import { describe, expect, it } from "vitest";
import { describePending, isBusy } from "./lanes";

describe("the busy indicator", () => {
  const methods: Record<string, string> = { "4": "fs.listDir", "5": "audio.writePeaksFile", "6": "fs.chooseAudioFiles" };
  const methodOf = (id: string) => methods[id];

  it.each([
    [{ running: [{ id: "4", ms: 1250 }], queued: [], held: [] }, "Working… (1 s)"],
    [{ running: [{ id: "5", ms: 6000 }], queued: [{ behind: "5", ids: ["7", "8"] }], held: [] }, "Working… (6 s)"],
    [{ running: [{ id: "99", ms: 2000 }], queued: [], held: [], waiting: { kind: "microphone" } }, "Waiting for microphone access…"],
    [{ running: [], queued: [], held: ["3"], waiting: { kind: "folder", place: "Documents" } }, "Waiting for access to Documents…"],
    [{ running: [], queued: [], held: ["3"] }, "Working…"],
  ])("says %j in plain words", (report, text) => {
    expect(describePending(report)).toBe(text);
  });

  it.each([
    ["a slow file request", { running: [{ id: "4", ms: 3000 }], queued: [], held: [] }, 1, true],
    ["an open file chooser alone", { running: [], queued: [], held: ["6"] }, 1, false],
    ["a report after the page's last request came back", { running: [], queued: [], held: ["4"] }, 0, false],
    ["no report", null, 2, false],
  ])("is busy for %s: %s", (_, report, inFlight, busy) => {
    expect(isBusy(report, methodOf, inFlight)).toBe(busy);
  });
});
