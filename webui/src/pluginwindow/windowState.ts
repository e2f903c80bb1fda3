import { isObject } from "../bridge/errors";
import type { ForwardedKey } from "../bridge/pluginWindowApi";

/** What a side window's page is, from its address: "plugin-window.html?quillmoorSurface=…". */
export interface Surface {
  surface: string;
  insertId: string;
  trackId: string;
  tool: string;
}

export function surfaceOf(search: string): Surface {
  const query = new URLSearchParams(search);
  return {
    surface: query.get("quillmoorSurface") ?? "",
    insertId: query.get("insertId") ?? "",
    trackId: query.get("trackId") ?? "",
    tool: query.get("tool") ?? "",
  };
}

export type WindowStatus = "loading" | "ready" | "error" | "editorCrashed";

export interface PluginWindowState {
  status: WindowStatus;
  message: string;
}

const STATUSES: readonly string[] = ["loading", "ready", "error", "editorCrashed"];

/** A "pluginWindowState" push for this window's insert, or null (another insert's, or unreadable). */
export function parseWindowState(data: unknown, insertId: string): PluginWindowState | null {
  if (!isObject(data) || data.insertId !== insertId || typeof data.status !== "string" || !STATUSES.includes(data.status)) return null;
  return { status: data.status as WindowStatus, message: typeof data.message === "string" ? data.message : "" };
}

/** The words the strip shows for a state; the crash notice names the plug-in. */
export function statusWords(state: PluginWindowState, name: string): string {
  switch (state.status) {
    case "loading":
      return `Opening ${name}…`;
    case "error":
      return state.message || "The plugin editor could not be opened.";
    case "editorCrashed":
      return `The editor of ${state.message || name} closed Quillmoor Pro while opening last time.`;
    default:
      return "";
  }
}

/** Keys typed into a field belong to it; every other key goes on to the main page's
    shortcuts (null: the page keeps the key). */
export function forwardedKeyOf(event: Pick<KeyboardEvent, "key" | "code" | "metaKey" | "ctrlKey" | "shiftKey" | "altKey" | "target">): ForwardedKey | null {
  const target = event.target as { tagName?: string; isContentEditable?: boolean } | null;
  const tag = target?.tagName?.toUpperCase() ?? "";
  if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || target?.isContentEditable) return null;
  if (tag === "BUTTON" && (event.key === " " || event.key === "Enter")) return null;
  if (event.key === "Tab" || event.key === "Unidentified" || ["Shift", "Control", "Alt", "Meta"].includes(event.key)) return null;
  return { key: event.key, code: event.code, metaKey: event.metaKey, ctrlKey: event.ctrlKey, shiftKey: event.shiftKey, altKey: event.altKey };
}
