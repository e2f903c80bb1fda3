import type { Call } from "../methods";

export interface InsertsMethods {
  "inserts.getAll": { params: { includeExternalState: boolean }; result: unknown[] };
}

/** The plug-in inserts of every track. */
export function insertsFamily(call: Call) {
  return {
    /** With `includeExternalState`, each external plug-in's state as a session keeps it. */
    getAll: (includeExternalState: boolean) => call("inserts.getAll", { includeExternalState }),
  };
}
