import { isObject } from "../bridge/errors";

export interface PluginFolder {
  path: string;
  exists: boolean;
}

export interface FolderLists {
  standard: string[];
  user: PluginFolder[];
}

/** What the page says after "Add folder…": the words, and whether "Scan now" follows. */
export interface FolderMessage {
  text: string;
  offerScan: boolean;
  problem: boolean;
}

export const MAX_USER_FOLDERS = 32;

/** The folder lists of a "plugins.getSearchFolders", "removeSearchFolder" or
    "addSearchFolder" reply; null when the reply holds none. */
export function folderListsOf(reply: unknown): FolderLists | null {
  if (!isObject(reply) || !Array.isArray(reply.folders)) return null;
  const user = reply.folders
    .filter(isObject)
    .filter((entry) => typeof entry.path === "string")
    .map((entry) => ({ path: entry.path as string, exists: entry.exists !== false }));
  const standard = Array.isArray(reply.standardFolders) ? reply.standardFolders.filter((f): f is string => typeof f === "string") : [];
  return { standard, user };
}

/** The message for an "Add folder…" answer; null when the user cancelled the dialog. */
export function folderMessage(reply: unknown): FolderMessage | null {
  const result = isObject(reply) ? reply.result : undefined;
  const path = isObject(reply) && typeof reply.path === "string" ? reply.path : "";
  switch (result) {
    case "added":
      return { text: `Added ${path}.`, offerScan: true, problem: false };
    case "already_listed":
      return { text: "That folder is already listed.", offerScan: false, problem: true };
    case "not_a_folder":
      return { text: "Choose a folder.", offerScan: false, problem: true };
    case "too_many":
      return { text: `At most ${MAX_USER_FOLDERS} folders can be added.`, offerScan: false, problem: true };
    case "cancelled":
      return null;
    default:
      return { text: "The folder could not be added.", offerScan: false, problem: true };
  }
}
