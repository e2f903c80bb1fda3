import { isObject } from "../../bridge/errors";

/** The identity keys a saved insert keeps for when its plug-in cannot be loaded. */
const IDENTITY_KEYS = ["pluginType", "isExternal", "pluginId", "pluginName", "manufacturer", "format", "pluginPath", "pluginUniqueId"];

/** The inserts as the session document saves them: each with "keepWhenUnavailable", the
    identity keys it has, so that a plug-in missing when the session opens keeps its slot
    as an inactive insert and is saved back unchanged. */
export function savedInserts(list: unknown[]): unknown[] {
  return list.map((insert) => {
    if (!isObject(insert)) return insert;
    const keep: Record<string, unknown> = {};
    for (const key of IDENTITY_KEYS) if (insert[key] !== undefined) keep[key] = insert[key];
    return { ...insert, keepWhenUnavailable: keep };
  });
}

/** The state references of inserts whose plug-in is not loaded: their states were written
    beside the previous project file and must be copied when the session moves. */
export function stateReferencesToCarry(list: unknown[]): unknown[] {
  return list.filter((insert) => isObject(insert) && isObject(insert.unavailable) && isObject(insert.externalStateRef)).map((insert) => (insert as Record<string, unknown>).externalStateRef);
}
