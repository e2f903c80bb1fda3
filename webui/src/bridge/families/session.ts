import type { Call, NoParams } from "../methods";

/** The part of a session document the native side rebuilds the session from. */
export type HydrateDocument = Record<string, unknown>;

export interface SessionMethods {
  /** The document inline, or {"resourceFile"}: the document written into the Hydration folder. */
  "session.hydrate": { params: HydrateDocument | { resourceFile: string }; result: unknown };
  "session.hydrateFinalize": { params: { generation: number }; result: unknown };
  "session.reset": { params: NoParams; result: unknown };
  "session.setProjectPath": { params: { path: string }; result: unknown };
  /** The loading dialog naming a plug-in is on screen: the native side may start loading it. */
  "session.hydrateProgressPainted": { params: { token: number; paintedText: string }; result: unknown };
}

/** Loading a session into the native side, and starting afresh. */
export function sessionFamily(call: Call) {
  return {
    hydrate: (document: HydrateDocument) => call("session.hydrate", document),
    hydrateFromFile: (resourceFile: string) => call("session.hydrate", { resourceFile }),
    hydrateFinalize: (generation: number) => call("session.hydrateFinalize", { generation }),
    reset: () => call("session.reset"),
    setProjectPath: (path: string) => call("session.setProjectPath", { path }),
    hydrateProgressPainted: (token: number, paintedText: string) => call("session.hydrateProgressPainted", { token, paintedText }),
  };
}
