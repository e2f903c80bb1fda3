import type { AppContext } from "../app/context";
import type { TransportState } from "../state/types";

/** A take is under way: counting in, waiting for its first note, or recording. */
export const isTakeRunning = (state: TransportState | null | undefined) =>
  state?.isRecording === true || state?.isCountingIn === true || state?.isWaitingForNote === true;

const ZERO = { ticks: 0, millis: 0 };

/** The transport actions shared by the buttons, the shortcuts and the menus. Each
    reads its starting point from the pushed state; the reply and the next push say what
    actually happened. */
export function transportActions(context: AppContext) {
  const { api, store, act } = context;
  const state = () => store.transport.value;
  return {
    /** Without an audio output, Play says why instead of starting a silent transport. */
    playPause: () => {
      if (!state()?.isPlaying && context.playGate.blocked()) {
        context.playGate.explain();
        return Promise.resolve(undefined);
      }
      return act("transport", () => (state()?.isPlaying ? api.transport.pause() : api.transport.play()));
    },
    /** Stop, back to the start of the timeline. */
    stop: () =>
      act("transport", async () => {
        await api.transport.stop();
        return api.transport.seek(ZERO);
      }),
    rewind: () => act("transport", () => api.transport.seek(ZERO)),
    /** Record starts a take on every armed track; pressed again (counting in, waiting for a
        note or recording) it ends the take. A refusal shows the native side's sentence. */
    record: () => act("transport", () => (isTakeRunning(state()) ? api.transport.stopRecording() : api.transport.record())),
    toggleMetronome: () => act("transport", () => api.transport.setMetronome(!state()?.metronomeEnabled)),
    toggleCountIn: () => act("transport", () => api.transport.setCountIn(!state()?.countInEnabled)),
  };
}
