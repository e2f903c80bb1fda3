import { signal } from "@preact/signals";
import { MeterBank } from "./meterBank";
import { DEFAULT_PAN_DEPTH, PanDepth } from "./strips";

/** The mixer panel's own state: whether it is shown, the pan law the page chose (the
    native side does not report it back, so the session document keeps it), and the meters. */
export function createMixerState() {
  return {
    visible: signal(false),
    panDepth: signal<PanDepth>(DEFAULT_PAN_DEPTH),
    meters: new MeterBank(),
  };
}

export type MixerState = ReturnType<typeof createMixerState>;
