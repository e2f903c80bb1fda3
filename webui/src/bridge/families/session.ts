import type { Call, NoParams } from "../methods";

/** The part of a session document the native side rebuilds the session from. */
export type HydrateDocument = Record<string, unknown>;

export interface SessionMethods {
  /** The document inline, or {"resourceFile"}: the document written into the Hydration folder. */
  "session.hydrate": { params: HydrateDocument | { resourceFile: string }; result: unknown };
  "session.hydrateFinalize": { params: { generation: number }; result: unknown };
  "session.reset": { params: NoParams; result: unknown };
  "session.setProjectPath": { params: { path: string }; result: unknown };
}

/** Loading a session into the native side, and starting afresh. */
export function sessionFamily(call: Call) {
  return {
    hydrate: (document: HydrateDocument) => call("session.hydrate", document),
    hydrateFromFile: (resourceFile: string) => call("session.hydrate", { resourceFile }),
    hydrateFinalize: (generation: number) => call("session.hydrateFinalize", { generation }),
    reset: () => call("session.reset"),
    setProjectPath: (path: string) => call("session.setProjectPath", { path }),
  };
}
