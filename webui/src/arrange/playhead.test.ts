import { effect, signal } from "@preact/signals";
import { expect, it } from "vitest";
import type { TransportState } from "../state/types";
import { estimatePlayheadMillis, loopRangeOf } from "./playhead";

const state = (extra: Partial<TransportState>): TransportState => ({
  isPlaying: true, isRecording: false, position: { ticks: 0, millis: 1000 }, tempoBpm: 120, metronomeEnabled: false,
  countInEnabled: false, loop: null, timeSignature: { numerator: 4, denominator: 4 }, sampleRateMismatch: null,
  deviceInfo: { outputDeviceName: "system" }, ...extra,
});
const loop = { start: { ticks: 0, millis: 0 }, end: { ticks: 3840, millis: 2000 } };

it.each([
  { name: "stopped: the pushed position", s: state({ isPlaying: false }), elapsed: 500, at: 1000 },
  { name: "playing: moved on by the time since the push", s: state({}), elapsed: 250, at: 1250 },
  { name: "counting in: waits at the pushed position", s: state({ isCountingIn: true }), elapsed: 250, at: 1000 },
  { name: "looping: wraps at the loop end", s: state({ loop }), elapsed: 1300, at: 300 },
  { name: "past the loop already: runs on", s: state({ loop, position: { ticks: 7680, millis: 4000 } }), elapsed: 100, at: 4100 },
  { name: "no state yet", s: null, elapsed: 100, at: 0 },
  { name: "no device: nothing moves the transport", s: state({ deviceInfo: null }), elapsed: 250, at: 1000 },
])("$name", ({ s, elapsed, at }) => {
  expect(estimatePlayheadMillis(s, 10_000, 10_000 + elapsed)).toBeCloseTo(at, 9);
});

it("the loop range the canvas draws changes with the range, not with the position of a playing transport", () => {
  const transport = signal<TransportState | null>(null);
  const range = loopRangeOf(transport);
  const seen: unknown[] = [];
  const stop = effect(() => void seen.push(range.value));
  transport.value = state({});
  transport.value = state({ loop });
  transport.value = state({ loop: { ...loop }, position: { ticks: 960, millis: 500 } });
  transport.value = state({ loop: { ...loop, end: { ticks: 7680, millis: 4000 } } });
  transport.value = state({ loop: null });
  stop();
  expect(seen).toEqual([null, { startMs: 0, endMs: 2000 }, { startMs: 0, endMs: 4000 }, null]);
});
