import { effect } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";
import type { ArrangeState } from "./arrangeState";
import { estimatePlayheadMillis } from "./playhead";

/** Calls `place` with where the playhead is now (ms): on every frame while the transport
    plays, and at the next frame after the transport, its pushed position, the view or a
    signal `watch` reads changed. One frame is asked for at a time, even when `place`
    itself changes the view. */
export function usePlayheadFrames(state: ArrangeState, place: (ms: number) => void, watch: () => void = () => {}): void {
  const latest = useRef({ place, watch });
  latest.current = { place, watch };

  useEffect(() => {
    const { store } = state.context;
    let frame = 0;
    const run = () => {
      frame = 0;
      latest.current.place(estimatePlayheadMillis(store.transport.peek(), state.pushedAt.peek(), performance.now()));
      if (store.transport.peek()?.isPlaying && frame === 0) frame = requestAnimationFrame(run);
    };
    const stop = effect(() => {
      store.transport.value;
      state.pushedAt.value;
      state.view.value;
      latest.current.watch();
      if (frame === 0) frame = requestAnimationFrame(run);
    });
    return () => {
      stop();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [state]);
}

/** Moves a playhead element to `x` CSS pixels, hidden outside 0..`width`; an element already
    there is not touched, so a frame in which the playhead moved less than a pixel changes
    nothing on the page. */
export function placePlayheadElement(element: HTMLElement, x: number, width: number): void {
  const shown = x >= 0 && x <= width;
  const display = shown ? "" : "none";
  if (element.style.display !== display) element.style.display = display;
  const transform = `translateX(${x}px)`;
  if (shown && element.style.transform !== transform) element.style.transform = transform;
}
