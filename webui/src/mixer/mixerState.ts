import { signal } from "@preact/signals";
import type { Store } from "../state/store";
import { MeterBank } from "./meterBank";

/** The mixer panel's own state: whether it is shown, the pan law the page chose (the
    native side does not report it back, so the session document keeps it), and the meters. */
export function createMixerState(store: Pick<Store, "panDepth">) {
  return {
    visible: signal(false),
    /** The store's: the session document keeps it. */
    panDepth: store.panDepth,
    meters: new MeterBank(),
    /** The meters show the level before the fader ("metering.setPreFader"). */
    preFaderMeters: signal(false),
  };
}

export type MixerState = ReturnType<typeof createMixerState>;
