import type { Call } from "../methods";

export interface MixMethods {
  "mix.setPanDepth": { params: { depthDb: number }; result: { depthDb: number } };
}

/** Mix settings of the whole session. */
export function mixFamily(call: Call) {
  return {
    /** The pan law's centre attenuation: -2.5, -3, -4.5 or -6 dB. */
    setPanDepth: (depthDb: number) => call("mix.setPanDepth", { depthDb }),
  };
}
