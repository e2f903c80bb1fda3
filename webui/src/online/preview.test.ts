import { describe, expect, it } from "vitest";
import { emptyPreview, idlePreview, isSounding, positionText, reducePreview } from "./preview";
import { applyStreamDone, applyStreamReport, noStreamPeaks, streamEndText } from "./streamPeaks";
import type { LiveStreamReport } from "../bridge/onlineApi";

describe("preview strip", () => {
  it("follows a play, a refusal and the native state, keeping the refusal until the next play", () => {
    let view = reducePreview(emptyPreview, { type: "fileRequested", path: "/m/a.wav", name: "a.wav" });
    view = reducePreview(view, { type: "state", state: { ...idlePreview, playing: true, currentTimeSec: 12.4, durationSec: 151 } });
    expect(isSounding(view.state)).toBe(true);
    expect(positionText(view.state)).toBe("0:12 / 2:31");

    view = reducePreview(view, { type: "refused", error: "Preview needs an audio output; none is open." });
    expect(view.error).toBe("Preview needs an audio output; none is open.");
    expect(isSounding(view.state)).toBe(false);
    view = reducePreview(view, { type: "state", state: idlePreview });
    expect(view.error).not.toBeNull();
    view = reducePreview(view, { type: "fileRequested", path: "/m/b.wav", name: "b.wav" });
    expect(view.error).toBeNull();

    view = reducePreview(view, { type: "streamPlaying", streamId: "ls-2" });
    expect(view.source).toEqual({ kind: "stream", streamId: "ls-2" });
    expect(reducePreview(view, { type: "closed" })).toEqual(emptyPreview);
  });

  it.each([
    [0, 0, "0:00 / 0:00"],
    [59.9, 3600, "0:59 / 1:00:00"],
    [-3, Number.NaN, "0:00 / 0:00"],
  ])("shows %s of %s as %s", (at, length, text) => {
    expect(positionText({ ...idlePreview, currentTimeSec: at, durationSec: length })).toBe(text);
  });

  it("counts an ended preview as silent even while its last push says playing", () => {
    expect(isSounding({ ...idlePreview, playing: true, ended: true })).toBe(false);
  });
});

describe("stream peaks", () => {
  const report = (streamId: string, from: number, values: number[], receivedSec = 1): LiveStreamReport => ({
    streamId, receivedSec, peaksFrom: from, bucketSec: 0.05,
    leftMin: values.map((v) => -v), leftMax: values, rightMin: values.map((v) => -v), rightMax: values,
  });

  it("places each report where peaksFrom says, so a repeated one is never counted twice", () => {
    let peaks = applyStreamReport(noStreamPeaks, report("ls-1", 0, [0.1, 0.2]));
    peaks = applyStreamReport(peaks, report("ls-1", 2, [0.3], 2));
    peaks = applyStreamReport(peaks, report("ls-1", 2, [0.3], 2));
    expect(peaks.leftMax).toEqual([0.1, 0.2, 0.3]);
    expect(peaks.receivedSec).toBe(2);

    // A report past the end waits; the missing one then fills the gap.
    const ahead = applyStreamReport(peaks, report("ls-1", 5, [0.9], 3));
    expect(ahead.leftMax).toHaveLength(3);
    expect(ahead.receivedSec).toBe(3);
  });

  it("starts again for another stream and reads the end's words", () => {
    const first = applyStreamReport(noStreamPeaks, report("ls-1", 0, [0.5]));
    const second = applyStreamReport(first, report("ls-2", 0, [0.25]));
    expect(second.streamId).toBe("ls-2");
    expect(second.leftMax).toEqual([0.25]);

    expect(streamEndText(second)).toBe("");
    expect(streamEndText(applyStreamDone(second, "ls-2", true, 200, "{}"))).toBe("Stream complete");
    expect(streamEndText(applyStreamDone(second, "ls-2", false, 502, '{"error":"The music stream was malformed."}'))).toBe(
      "The music stream was malformed.",
    );
    expect(streamEndText(applyStreamDone(second, "ls-2", false, 0, ""))).toBe("The stream ended early.");
    expect(applyStreamDone(second, "ls-1", false, 0, "")).toBe(second);
  });
});
