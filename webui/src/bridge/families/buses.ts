import type { Call } from "../methods";

export interface BusesMethods {
  "buses.create": { params: { name: string }; result: unknown };
  "buses.delete": { params: { trackId: string }; result: unknown };
}

/** Buses: tracks that sum other tracks' outputs. They are listed with the tracks. */
export function busesFamily(call: Call) {
  return {
    create: (name: string) => call("buses.create", { name }),
    delete: (trackId: string) => call("buses.delete", { trackId }),
  };
}
