import { isObject } from "../../bridge/errors";

/** Most inserts one strip holds. */
export const MAX_INSERTS = 20;

/** Why a placeholder's plug-in cannot be loaded. */
export interface Unavailable {
  reason: string;
  detail: string;
}

/** One insert as the native insert list reports it. */
export interface Insert {
  id: string;
  trackId: string;
  pluginType: string;
  pluginName: string;
  bypassed: boolean;
  slotIndex: number;
  isExternal: boolean;
  manufacturer: string;
  format: string;
  supportsKeyInput: boolean;
  /** The key source's track id, or null. */
  keyInputTrackId: string | null;
  parameters: Record<string, number | string | boolean>;
  automationEnabledParams: string[];
  /** Set for a placeholder: the insert keeps its slot, but its plug-in is not loaded. */
  unavailable: Unavailable | null;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");
const idText = (value: unknown) => (typeof value === "string" || typeof value === "number" ? String(value) : "");

/** The inserts of a native insert list; entries that are not inserts are skipped. */
export function parseInsertList(list: unknown): Insert[] {
  if (!Array.isArray(list)) return [];
  const inserts: Insert[] = [];
  for (const entry of list) {
    if (!isObject(entry) || idText(entry.id) === "") continue;
    const parameters: Record<string, number | string | boolean> = {};
    if (isObject(entry.parameters))
      for (const [key, value] of Object.entries(entry.parameters))
        if (typeof value === "number" || typeof value === "string" || typeof value === "boolean") parameters[key] = value;
    const key = isObject(entry.keyInput) ? idText(entry.keyInput.trackId) : "";
    inserts.push({
      id: idText(entry.id),
      trackId: idText(entry.trackId),
      pluginType: text(entry.pluginType),
      pluginName: text(entry.pluginName) || text(entry.pluginType),
      bypassed: entry.bypassed === true,
      slotIndex: typeof entry.slotIndex === "number" ? entry.slotIndex : 0,
      isExternal: entry.isExternal === true,
      manufacturer: text(entry.manufacturer),
      format: text(entry.format),
      supportsKeyInput: entry.supportsKeyInput === true,
      keyInputTrackId: key === "" ? null : key,
      parameters,
      automationEnabledParams: Array.isArray(entry.automationEnabledParams) ? entry.automationEnabledParams.filter((p): p is string => typeof p === "string") : [],
      unavailable: isObject(entry.unavailable) ? { reason: text(entry.unavailable.reason), detail: text(entry.unavailable.detail) } : null,
    });
  }
  return inserts;
}

/** A strip's inserts in slot order. */
export function insertsOfTrack(inserts: Insert[], trackId: string): Insert[] {
  return inserts.filter((insert) => insert.trackId === trackId).sort((a, b) => a.slotIndex - b.slotIndex);
}

/** The lowest slot no insert of the strip uses; null when all are in use. */
export function lowestFreeSlot(rows: Insert[], from = 0): number | null {
  if (rows.length >= MAX_INSERTS) return null;
  const used = new Set(rows.map((row) => row.slotIndex));
  for (let slot = from; slot < MAX_INSERTS; ++slot) if (!used.has(slot)) return slot;
  for (let slot = 0; slot < from; ++slot) if (!used.has(slot)) return slot;
  return null;
}

/** Why a placeholder is inactive, in the page's words. */
export function unavailableWords({ reason, detail }: Unavailable): string {
  switch (reason) {
    case "blocked":
      return detail ? `blocked (${detail})` : "blocked";
    case "failed_to_load":
      return "failed to load";
    case "not_scanned_yet":
      return "not scanned yet";
    case "not_installed":
      return "not installed on this computer";
    case "unsupported_by_this_version":
      return "needs a newer version of Quillmoor";
    case "unsupported_on_this_edition":
      return "desktop plug-in, not available on the web";
    default:
      return reason || "unavailable";
  }
}
