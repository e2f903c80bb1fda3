import type { AppContext } from "../app/context";

const ZERO = { ticks: 0, millis: 0 };

/** The transport actions shared by the buttons, the shortcuts and the menus. Each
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
