import { isObject } from "../bridge/errors";

/** A row of the blocked lists. */
export interface BlockedRow {
  id: string;
  name: string;
  format: string;
  /** Why, in words ("crashed the scan"); empty when the list gives none. */
  reason: string;
  list: "scan" | "instantiation";
}

/** The rows of "plugins.getBlocked" (scan failures) or "plugins.getInstantiationBlocked". */
export function blockedRowsOf(reply: unknown, list: BlockedRow["list"]): BlockedRow[] {
  if (!Array.isArray(reply)) return [];
  return reply.filter(isObject).flatMap((entry) => {
    if (typeof entry.id !== "string" || entry.id === "") return [];
    let name = typeof entry.name === "string" && entry.name !== "" ? entry.name : entry.id;
    let reason = "";
    // A scan failure with a reason is named "<plug-in> (<reason in words>)".
    const open = name.lastIndexOf(" (");
    if (list === "scan" && typeof entry.reason === "string" && entry.reason !== "" && open > 0 && name.endsWith(")")) {
      reason = name.slice(open + 2, -1);
      name = name.slice(0, open);
    }
    if (!reason && list === "instantiation")
      reason = entry.blockedFor === "measurement" ? "crashed while measuring" : entry.blockedFor === "playback" ? "crashed while playing" : "crashed when loaded";
    return [{ id: entry.id, name, format: typeof entry.format === "string" ? entry.format : "", reason, list }];
  });
}
