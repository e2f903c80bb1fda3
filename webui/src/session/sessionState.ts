import { signal } from "@preact/signals";
import type { KeptLists } from "./document";
import type { Store } from "../state/store";
import { DEFAULT_SESSION_AUDIO, LoadProgress, SessionAudio } from "./openSession";

/** The open session document: where it lives, whether the session changed since it was
    saved, and the lists a loaded document carried that the native side cannot give back. */
export function createSessionState(store: Pick<Store, "loopRange">) {
  return {
    /** The ".qms" file, or null for a session never saved. */
    path: signal<string | null>(null),
    edited: signal(false),
    /** The last loop range the transport reported, kept while looping is off. */
    loopRange: store.loopRange,
    kept: {} as KeptLists,
    /** A save running now: a second one waits for it instead of racing it. */
    saving: signal(false),
    /** The audio devices and rate the session plays on. */
    audio: signal<SessionAudio>(DEFAULT_SESSION_AUDIO),
    /** Why the session's devices did not open, in the native words; null when they did. */
    audioProblem: signal<string | null>(null),
    /** A session opening now: what it is doing; null otherwise. */
    loading: signal<LoadProgress | null>(null),
    /** What the last open could not restore, until the user has read it. */
    failures: signal<{ name: string; details: string[] } | null>(null),
  };
}

export type SessionState = ReturnType<typeof createSessionState>;

/** The name of a session as the user types it for "Save As": it becomes a folder and a
    file name, so it must stay one plain path element. Null when it is fine, else why not. */
export function sessionNameProblem(name: string): string | null {
  const trimmed = name.trim();
  if (trimmed === "") return "Type a name for the session.";
  if (trimmed.length > 100) return "Use a name of at most 100 characters.";
  if (trimmed === "." || trimmed === ".." || trimmed.startsWith(".")) return "A session name cannot start with a dot.";
  if (/[/\\\u0000-\u001f\u007f]/.test(trimmed)) return "A session name cannot contain slashes or control characters.";
  return null;
}

/** "<sessions>/<name>/<name>.qms" */
export function sessionFilePath(sessionsFolder: string, name: string): string {
  const folder = sessionsFolder.replace(/\/+$/, "");
  const trimmed = name.trim();
  return `${folder}/${trimmed}/${trimmed}.qms`;
}

export function folderOf(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut > 0 ? path.slice(0, cut) : "/";
}

export function sessionNameOf(path: string | null): string {
  if (!path) return "Untitled";
  return path.slice(path.lastIndexOf("/") + 1).replace(/\.qms$/, "");
}
