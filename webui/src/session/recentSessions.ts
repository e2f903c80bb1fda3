import { isObject } from "../bridge/errors";
import type { FsFamily } from "../bridge/families/fs";

/** A session of the sessions folder, as the start screen lists it. */
export interface RecentSession {
  name: string;
  path: string;
  lastModified: number;
}

/** How many sessions the start screen lists. */
export const RECENT_LIMIT = 20;

interface Entry {
  name: string;
  path: string;
  isFile: boolean;
  isDirectory: boolean;
  lastModified: number;
}

function entriesOf(listing: unknown): Entry[] {
  if (!Array.isArray(listing)) return [];
  return listing.filter(isObject).map((entry) => ({
    name: String(entry.name ?? ""),
    path: String(entry.path ?? ""),
    isFile: entry.isFile === true,
    isDirectory: entry.isDirectory === true,
    lastModified: typeof entry.lastModified === "number" ? entry.lastModified : 0,
  }));
}

/** The sessions of the sessions folder, the most recently saved first: each folder's
    ".qms" documents ("<name>/<name>.qms" as Save As makes them, and any other document a
    folder holds), plus documents lying in the folder itself. */
export async function listRecentSessions(fs: FsFamily): Promise<RecentSession[]> {
  const folder: unknown = await fs.getSessionsDir();
  if (!isObject(folder) || typeof folder.path !== "string" || folder.path === "") return [];

  const top = entriesOf(await fs.listDir(folder.path));
  const inside = await Promise.all(
    top.filter((entry) => entry.isDirectory).map((entry) => fs.listDir(entry.path).then(entriesOf, () => [] as Entry[])),
  );
  const documents = [...top, ...inside.flat()].filter((entry) => entry.isFile && entry.name.toLowerCase().endsWith(".qms"));
  return documents
    .map((entry) => ({ name: entry.name.replace(/\.qms$/i, ""), path: entry.path, lastModified: entry.lastModified }))
    .sort((a, b) => b.lastModified - a.lastModified || a.name.localeCompare(b.name))
    .slice(0, RECENT_LIMIT);
}
