import type { FolderEntry } from "../bridge/onlineApi";
import { isAudioFileName } from "../import/dropPlacement";

/** The rows the Files list shows: the folder's subfolders, then its audio files, each
    sorted by name (ignoring case); hidden entries left out; the filter keeps names that
    contain it (ignoring case). */
export function visibleEntries(entries: readonly FolderEntry[], filter: string): FolderEntry[] {
  const wanted = filter.trim().toLowerCase();
  const byName = (a: FolderEntry, b: FolderEntry) => a.name.localeCompare(b.name, undefined, { sensitivity: "base", numeric: true });
  const keep = (entry: FolderEntry) => !entry.name.startsWith(".") && (wanted === "" || entry.name.toLowerCase().includes(wanted));
  return [
    ...entries.filter((e) => e.isDirectory && keep(e)).sort(byName),
    ...entries.filter((e) => e.isFile && isAudioFileName(e.name) && keep(e)).sort(byName),
  ];
}

/** The breadcrumb of an absolute path: each folder from the root with its own path. */
export function breadcrumb(path: string): { name: string; path: string }[] {
  const parts = path.split("/").filter((part) => part !== "");
  const crumbs = [{ name: "/", path: "/" }];
  parts.forEach((part, i) => crumbs.push({ name: part, path: "/" + parts.slice(0, i + 1).join("/") }));
  return crumbs;
}

/** The index the selection moves to for a key, or null for a key the list does not take. */
export function nextSelection(key: string, current: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case "ArrowDown":
      return Math.min(count - 1, current + 1);
    case "ArrowUp":
      return Math.max(0, current < 0 ? 0 : current - 1);
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

/** What the panel keeps between runs. */
export interface FilesPanelMemory {
  open: boolean;
  width: number;
  folder: string;
  autoPlay: boolean;
}

export const defaultFilesPanel: FilesPanelMemory = { open: false, width: 320, folder: "", autoPlay: false };

export const MIN_PANEL_WIDTH = 220;
export const MAX_PANEL_WIDTH = 640;

export function decodeFilesPanel(text: string | null): FilesPanelMemory {
  if (!text) return defaultFilesPanel;
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== "object" || value === null) return defaultFilesPanel;
    const v = value as Record<string, unknown>;
    return {
      open: v.open === true,
      width: typeof v.width === "number" ? Math.min(MAX_PANEL_WIDTH, Math.max(MIN_PANEL_WIDTH, v.width)) : defaultFilesPanel.width,
      folder: typeof v.folder === "string" && v.folder.startsWith("/") ? v.folder : "",
      autoPlay: v.autoPlay === true,
    };
  } catch {
    return defaultFilesPanel;
  }
}
