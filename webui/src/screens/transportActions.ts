import { useEffect } from "preact/hooks";
import type { AppContext } from "../app/context";
import { shortcutFor } from "../keyboard";

const ZERO = { ticks: 0, millis: 0 };

/** The transport actions shared by the buttons, the shortcuts and (later) the menus. Each
    reads its starting point from the pushed state; the reply and the next push say what
    actually happened. */
export function transportActions({ api, store, act }: AppContext) {
  const state = () => store.transport.value;
  return {
    playPause: () => act("transport", () => (state()?.isPlaying ? api.transport.pause() : api.transport.play())),
    /** Stop, back to the start of the timeline. */
    stop: () =>
      act("transport", async () => {
        await api.transport.stop();
        return api.transport.seek(ZERO);
      }),
    rewind: () => act("transport", () => api.transport.seek(ZERO)),
    toggleLoop: () => act("transport", () => api.transport.setLoopEnabled(!state()?.loop)),
    toggleMetronome: () => act("transport", () => api.transport.setMetronome(!state()?.metronomeEnabled)),
    toggleCountIn: () => act("transport", () => api.transport.setCountIn(!state()?.countInEnabled)),
  };
}

export function useTransportShortcuts(context: AppContext, active: boolean) {
  useEffect(() => {
    if (!active) return;
    const actions = transportActions(context);
    const onKey = (event: KeyboardEvent) => {
      const action = shortcutFor(event);
      if (!action) return;
      event.preventDefault();
      if (action === "playStop") void actions.playPause();
      else if (action === "rewind") void actions.rewind();
      else if (action === "toggleLoop") void actions.toggleLoop();
      else void actions.toggleMetronome();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [context, active]);
}
