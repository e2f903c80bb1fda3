import { describe, expect, it } from "vitest";
import { describePending } from "./lanes";

describe("describePending", () => {
  const methods: Record<string, string> = { "4": "fs.listDir", "5": "audio.writePeaksFile", "6": "fs.uploadFile" };
  const methodOf = (id: string) => methods[id];

  it.each([
    [{ running: [{ id: "4", ms: 1250 }], queued: [], held: [] }, "file lane: fs.listDir (1.3 s)"],
    [
      { running: [{ id: "5", ms: 6000 }, { id: "6", ms: 100 }], queued: [{ behind: "5", ids: ["7", "8"] }], held: [] },
      "long jobs lane: audio.writePeaksFile (6.0 s), network lane: fs.uploadFile (0.1 s) · 2 queued",
    ],
    [{ running: [{ id: "99", ms: 2000 }], queued: [], held: [], waiting: { kind: "microphone" } }, "request 99 (2.0 s) · waiting for microphone access"],
    [{ running: [], queued: [], held: ["3"], waiting: { kind: "folder", place: "Documents" } }, "waiting for access to Documents"],
    [{ running: [], queued: [], held: ["3"] }, "Working…"],
  ])("%#", (report, text) => {
    expect(describePending(report, methodOf)).toBe(text);
  });
});
