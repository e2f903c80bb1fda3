import { computed, type ReadonlySignal } from "@preact/signals";
import type { TransportState } from "../state/types";

/** Where the playhead is now, in ms: the last pushed position, moved on by the time since
    it arrived while playing on a running device, and wrapped back into the loop range once
    it passes the end (the native side loops the same way). Without a device nothing moves
    the transport, so the pushed position is all there is. */
export function estimatePlayheadMillis(state: TransportState | null, pushedAtMs: number, nowMs: number): number {
  if (!state) return 0;
  const pushed = state.position.millis;
  if (!state.isPlaying || state.isCountingIn || !state.deviceInfo) return pushed;
  let at = pushed + Math.max(0, nowMs - pushedAtMs);
  const loop = state.loop;
  if (loop && pushed < loop.end.millis && at >= loop.end.millis) {
    const length = loop.end.millis - loop.start.millis;
    if (length > 0) at = loop.start.millis + ((at - loop.start.millis) % length);
  }
  return at;
}

/** The transport's loop range as the canvas draws it. It changes only when the range does:
    the pushes of a playing transport move its position alone, and the canvas is left as it
    is (the playhead is an element of its own). */
export function loopRangeOf(transport: ReadonlySignal<TransportState | null>): ReadonlySignal<{ startMs: number; endMs: number } | null> {
  let shown: { startMs: number; endMs: number } | null = null;
  return computed(() => {
    const range = transport.value?.loop;
    if (range?.start.millis !== shown?.startMs || range?.end.millis !== shown?.endMs) shown = range ? { startMs: range.start.millis, endMs: range.end.millis } : null;
    return shown;
  });
}
