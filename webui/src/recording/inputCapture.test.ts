import { describe, expect, it } from "vitest";
import { BridgeError } from "../bridge/errors";
import { captureFileOf, createInputCapture, describeCapture, formatDuration, peakDb } from "./inputCapture";

const finished = {
  filePath: "/home/u/.cache/Quillmoor Pro/tmp/Input Captures/input-capture.wav", durationMs: 1000, sampleRate: 48000,
  channelCount: 1, sizeBytes: 144044, mimeType: "audio/wav", fileName: "input-capture.wav",
};

/** A native side that answers the capture commands, and timers the test runs by hand. */
function harness(answers: Record<string, (params: unknown) => unknown>) {
  const sent: string[] = [];
  const ticks: (() => void)[] = [];
  const bridge = {
    call: async (method: string, params?: unknown) => {
      sent.push(method);
      const answer = answers[method];
      if (!answer) throw new Error(`unexpected ${method}`);
      return answer(params);
    },
  };
  const capture = createInputCapture({ bridge } as never, {
    every: (_ms, run) => {
      ticks.push(run);
      return () => void ticks.splice(ticks.indexOf(run), 1);
    },
  });
  const tick = async () => {
    for (const run of [...ticks]) run();
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  return { capture, sent, ticks, tick };
}

describe("the capture's figures", () => {
  it.each([
    [1, 0],
    [0.5, -6.02],
    [0.001, -60],
    [0, -60],
    [Number.NaN, -60],
    [2, 0],
  ])("a peak of %f reads %f dBFS", (peak, db) => expect(peakDb(peak)).toBeCloseTo(db, 2));

  it.each([
    [1000, "1.0 s"],
    [59_950, "60.0 s"],
    [125_000, "2 min 05 s"],
  ])("%i ms reads %s", (ms, text) => expect(formatDuration(ms)).toBe(text));

  it("describes the written file, and reads only a reply that names one", () => {
    expect(describeCapture(captureFileOf(finished)!)).toBe("input-capture.wav: 1.0 s, 48 kHz, mono, 141 KB");
    expect(describeCapture({ ...captureFileOf(finished)!, channelCount: 2, sampleRate: 44100, sizeBytes: 3 * 1024 * 1024 })).toBe(
      "input-capture.wav: 1.0 s, 44.1 kHz, stereo, 3.0 MB",
    );
    expect(captureFileOf({ error: { code: "INVALID_STATE" } })).toBeNull();
    expect(captureFileOf({ ...finished, fileName: undefined })?.fileName).toBe("input-capture.wav");
  });
});

describe("a capture from the page", () => {
  it("starts, shows the level while it runs and stops with the file", async () => {
    const { capture, sent, ticks, tick } = harness({
      "inputCapture.begin": () => ({ success: true }),
      "inputCapture.getLevel": () => ({ active: true, peak: 0.25, durationMs: 300 }),
      "inputCapture.finish": () => finished,
    });
    await capture.start();
    expect(capture.capturing.value).toBe(true);
    await tick();
    expect(capture.peak.value).toBe(0.25);
    expect(capture.elapsedMs.value).toBe(300);
    await capture.stop();
    expect(ticks).toHaveLength(0);
    expect(capture.file.value?.filePath).toBe(finished.filePath);
    expect(capture.elapsedMs.value).toBe(1000);
    expect(sent).toEqual(["inputCapture.begin", "inputCapture.getLevel", "inputCapture.finish"]);
  });

  it("shows a refusal in the native side's words and keeps nothing running", async () => {
    const { capture, ticks } = harness({
      "inputCapture.begin": () => {
        throw new BridgeError("INVALID_STATE", "Stop timeline recording before capturing an Peltra sample");
      },
    });
    await capture.start();
    expect(capture.capturing.value).toBe(false);
    expect(capture.error.value).toBe("Stop timeline recording before capturing an Peltra sample");
    expect(ticks).toHaveLength(0);
  });

  it("cancels a running capture when the screen closes, and tells when the native side ended it", async () => {
    const closing = harness({ "inputCapture.begin": () => ({ success: true }), "inputCapture.cancel": () => ({ success: true }) });
    await closing.capture.start();
    closing.capture.close();
    await closing.tick();
    expect(closing.sent).toEqual(["inputCapture.begin", "inputCapture.cancel"]);
    expect(closing.capture.capturing.value).toBe(false);

    const ended = harness({ "inputCapture.begin": () => ({ success: true }), "inputCapture.getLevel": () => ({ active: false, peak: 0 }) });
    await ended.capture.start();
    await ended.tick();
    expect(ended.capture.capturing.value).toBe(false);
    expect(ended.capture.error.value).toMatch(/stopped/);
    expect(ended.ticks).toHaveLength(0);
  });
});
