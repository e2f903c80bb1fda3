import { isObject } from "../bridge/errors";
import { SNAP_MODES, type SnapMode } from "../arrange/snap";
import { MAX_STEP_LIMIT, MIN_STEP_LIMIT, DEFAULT_STEP_LIMIT } from "../state/undoHistory";

/** The page's own preferences, kept in "preferences.json" in the program's data folder.
    The machine's audio, plug-in and update settings are not among them: their own pages
    change those. */
export interface Preferences {
  /** General: tooltips on hover and focus (the reasons of unavailable controls always show). */
  helpTooltips: boolean;
  /** General: ask before deleting a track that holds regions, sends or lanes. */
  askBeforeDeletingTrack: boolean;
  /** General: the main window opens maximised. */
  openMaximised: boolean;
  /** Editing: the snap a session starts with. */
  defaultSnap: SnapMode;
  /** Editing: the timeline scrolls with the playhead. */
  followPlayback: boolean;
  /** Editing: how many steps Undo keeps. */
  undoSteps: number;
  /** Layout: the track headers' width in CSS pixels. */
  headerWidth: number;
  /** Layout: the mixer's height in CSS pixels; null for its share of the window. */
  mixerHeight: number | null;
}

export const HEADER_WIDTH = { min: 200, max: 480, compactBelow: 240 } as const;
export const MIXER_MIN_HEIGHT = 220;
export const ARRANGE_MIN_HEIGHT = 200;

export const DEFAULT_PREFERENCES: Preferences = {
  helpTooltips: true,
  askBeforeDeletingTrack: true,
  openMaximised: true,
  defaultSnap: "bar",
  followPlayback: true,
  undoSteps: DEFAULT_STEP_LIMIT,
  headerWidth: 260,
  mixerHeight: null,
};

/** The largest preferences file read, and the deepest nesting. */
export const MAX_FILE_BYTES = 64 * 1024;
export const MAX_NESTING = 8;

const isBool = (value: unknown): value is boolean => typeof value === "boolean";
const wholeIn = (min: number, max: number) => (value: unknown): value is number =>
  typeof value === "number" && Number.isInteger(value) && value >= min && value <= max;

/** Each preference's test: a value that fails it takes the default. */
const VALID: { [K in keyof Preferences]: (value: unknown) => boolean } = {
  helpTooltips: isBool,
  askBeforeDeletingTrack: isBool,
  openMaximised: isBool,
  defaultSnap: (value) => SNAP_MODES.includes(value as SnapMode),
  followPlayback: isBool,
  undoSteps: wholeIn(MIN_STEP_LIMIT, MAX_STEP_LIMIT),
  headerWidth: wholeIn(HEADER_WIDTH.min, HEADER_WIDTH.max),
  mixerHeight: (value) => value === null || wholeIn(MIXER_MIN_HEIGHT, 100000)(value),
};

export function isValidPreference<K extends keyof Preferences>(key: K, value: unknown): value is Preferences[K] {
  return VALID[key](value);
}

/** The preferences of a stored object, each valid value taken and every other the
    default; keys this version does not know are kept for the version that wrote them. */
export function preferencesOf(stored: Record<string, unknown>): { preferences: Preferences; unknown: Record<string, unknown> } {
  const preferences = { ...DEFAULT_PREFERENCES };
  const unknown: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(stored)) {
    if (key in VALID) {
      if (VALID[key as keyof Preferences](value)) (preferences as Record<string, unknown>)[key] = value;
    } else if (key !== "version") unknown[key] = value;
  }
  return { preferences, unknown };
}

export type ReadPreferences = { ok: true; preferences: Preferences; unknown: Record<string, unknown> } | { ok: false; reason: string };

/** Reads the text of a preferences file: at most `MAX_FILE_BYTES`, JSON, an object, nested
    at most `MAX_NESTING` deep. */
export function readPreferencesText(text: string): ReadPreferences {
  if (new TextEncoder().encode(text).length > MAX_FILE_BYTES) return { ok: false, reason: "it is larger than 64 KB" };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { ok: false, reason: "it is not valid JSON" };
  }
  if (!isObject(value)) return { ok: false, reason: "it holds no preferences" };
  if (nestingOf(value) > MAX_NESTING) return { ok: false, reason: "it is nested too deeply" };
  return { ok: true, ...preferencesOf(value) };
}

/** The text written for the preferences and the unknown keys kept. */
export function preferencesText(preferences: Preferences, unknown: Record<string, unknown> = {}): string {
  return `${JSON.stringify({ version: 1, ...unknown, ...preferences }, null, 2)}\n`;
}

/** How deep arrays and objects nest (walked without recursion). */
function nestingOf(root: unknown): number {
  let deepest = 0;
  const stack: [unknown, number][] = [[root, 1]];
  while (stack.length > 0) {
    const [value, depth] = stack.pop()!;
    deepest = Math.max(deepest, depth);
    const children = Array.isArray(value) ? value : isObject(value) ? Object.values(value) : [];
    for (const child of children) if (typeof child === "object" && child !== null) stack.push([child, depth + 1]);
  }
  return deepest;
}
