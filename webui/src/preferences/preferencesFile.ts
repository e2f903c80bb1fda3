import { signal } from "@preact/signals";
import { isObject } from "../bridge/errors";
import { fsFamily } from "../bridge/families/fs";
import type { Call as TypedCall } from "../bridge/methods";
import { writeFileAtomically } from "../session/atomicWrite";
import {
  DEFAULT_PREFERENCES, isValidPreference, preferencesText, readPreferencesText, type Preferences,
} from "./preferences";

type Call = (method: string, params?: Record<string, unknown>) => Promise<unknown>;

export const PREFERENCES_FILE = "preferences.json";
export const SET_ASIDE_SUFFIX = ".unreadable";

/** How long after a change the file is written (several changes in a row write once). */
const WRITE_DELAY_MS = 300;

/** The preferences of this user: read once at start, written back after every change. A
    file that cannot be read is set aside as "preferences.json.unreadable" and the defaults
    apply; `unreadable` is then called once with the reason. */
export function createPreferences(call: Call, unreadable: (reason: string) => void) {
  const values = signal<Preferences>(DEFAULT_PREFERENCES);
  /** Keys a later version wrote, kept as they are. */
  let unknown: Record<string, unknown> = {};
  let path: string | null = null;
  let pending: ReturnType<typeof setTimeout> | undefined;
  const loaded = signal(false);
  /** The typed file calls over the same `call`, for the atomic write. */
  const fs = fsFamily(call as TypedCall);

  const folder = async () => {
    const answer = await call("fs.getAppDataDir");
    if (!isObject(answer) || typeof answer.path !== "string" || answer.path === "") throw new Error("The data folder is not available.");
    return answer.path.replace(/\/+$/, "");
  };

  const setAside = async (file: string) => {
    const target = file + SET_ASIDE_SUFFIX;
    await call("fs.deleteFile", { path: target }).catch(() => undefined);
    await call("fs.renameFile", { sourcePath: file, destPath: target }).catch(() => undefined);
  };

  const write = async () => {
    if (!path) return;
    await writeFileAtomically(fs, path, preferencesText(values.value, unknown)).catch(() => undefined);
  };

  return {
    values,
    loaded,
    /** Reads the file; a missing file means the defaults. */
    async load(): Promise<void> {
      try {
        path = `${await folder()}/${PREFERENCES_FILE}`;
        const exists = await call("fs.fileExists", { path });
        if (!isObject(exists) || exists.exists !== true) return;
        let text: string | null = null;
        let reason = "it could not be read";
        try {
          const read = await call("fs.readFile", { path });
          if (isObject(read) && read.success === true && typeof read.contents === "string") text = read.contents;
          else if (isObject(read) && typeof read.error === "string") reason = "it could not be read";
        } catch {
          reason = "it could not be read whole";
        }
        const parsed = text === null ? { ok: false as const, reason } : readPreferencesText(text);
        if (parsed.ok) {
          values.value = parsed.preferences;
          unknown = parsed.unknown;
          return;
        }
        await setAside(path);
        unreadable(parsed.reason);
      } catch {
        // No data folder: the defaults, kept for this run only.
        path = null;
      } finally {
        loaded.value = true;
      }
    },
    /** Changes one preference; a value it does not take is refused and changes nothing. */
    set<K extends keyof Preferences>(key: K, value: Preferences[K]): boolean {
      if (!isValidPreference(key, value)) return false;
      if (values.value[key] === value) return true;
      values.value = { ...values.value, [key]: value };
      clearTimeout(pending);
      pending = setTimeout(() => void write(), WRITE_DELAY_MS);
      return true;
    },
  };
}

export type PreferencesStore = ReturnType<typeof createPreferences>;
