import { isObject } from "../bridge/errors";
import type { KeptLists } from "./document";
import type { SessionAudio } from "./openSession";

/** What the page must know of an open session that the native side cannot tell it: kept
    in the page's local storage (and mirrored to the native side) so that a page reloaded
    after its web process died comes back into the same session. The tracks, regions,
    markers and transport are read back from the native side, never from here. */
export interface SessionMemory {
  path: string | null;
  edited: boolean;
  loopRange: { startTicks: number; endTicks: number } | null;
  panDepthDb: number;
  audio: SessionAudio;
  kept: KeptLists;
}

export const SESSION_MEMORY_KEY = "quillmoor.session";

/** The page's storage as far as this needs it (the browser's `localStorage`). */
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function encodeSessionMemory(memory: SessionMemory): string {
  return JSON.stringify(memory);
}

/** The remembered session, or null when there is none or it cannot be read. */
export function decodeSessionMemory(text: string | null): SessionMemory | null {
  if (!text) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(value)) return null;
  const loop = isObject(value.loopRange) ? value.loopRange : null;
  const audio = isObject(value.audio) ? value.audio : {};
  const kept = isObject(value.kept) ? value.kept : {};
  return {
    path: typeof value.path === "string" && value.path !== "" ? value.path : null,
    edited: value.edited === true,
    loopRange:
      loop && typeof loop.startTicks === "number" && typeof loop.endTicks === "number" ? { startTicks: loop.startTicks, endTicks: loop.endTicks } : null,
    panDepthDb: typeof value.panDepthDb === "number" ? value.panDepthDb : -3,
    audio: {
      inputDeviceId: typeof audio.inputDeviceId === "string" ? audio.inputDeviceId : "",
      outputDeviceId: typeof audio.outputDeviceId === "string" ? audio.outputDeviceId : "",
      sampleRate: typeof audio.sampleRate === "number" ? audio.sampleRate : 0,
    },
    kept: {
      ...(Array.isArray(kept.sends) ? { sends: kept.sends } : {}),
      ...(Array.isArray(kept.inserts) ? { inserts: kept.inserts } : {}),
    },
  };
}

/** The browser's local storage, or null where the page may not use it. */
export function pageStorage(): KeyValueStorage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}
