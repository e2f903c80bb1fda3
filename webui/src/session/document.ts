import { isObject } from "../bridge/errors";
import { savedInserts } from "../mixer/inserts/savedInserts";
import type { TransportState } from "../state/types";

/** The version of the ".qms" layout this page writes; a document of a later version is
    refused rather than half read. */
export const SESSION_SCHEMA_VERSION = 1;
/** The engine's limit: tracks and buses together, the master not counted. */
export const MAX_TRACK_ROWS = 400;
export const MAX_DOCUMENT_BYTES = 268435456;
export const MAX_NESTING = 128;
const MASTER_ID = "999";

/** What the page reads back from the native side to save a session. */
export interface NativeLists {
  /** "tracks.getAll": every track and bus, the master last. */
  tracks: unknown[];
  regions: unknown[];
  clips: unknown[];
  markers: unknown[];
  transport: TransportState;
  /** "sends.getAll", or null where the native side has no sends yet. */
  sends: unknown[] | null;
  /** "inserts.getAll" with the external state written beside the project, or null where
      the native side could not give it. */
  inserts: unknown[] | null;
}

/** The page's own settings the native side does not report back. */
export interface PageSettings {
  /** The loop range last set, kept while looping is off. */
  loopRange: { startTicks: number; endTicks: number } | null;
  panDepthDb: number;
  /** The folder of the ".qms" file: clip files inside it are stored relative to it. */
  projectFolder: string;
  /** The devices and rate the session plays on, opened again when it opens. */
  audio?: { inputDeviceId: string; outputDeviceId: string; sampleRate: number };
  /** The tempo and key found in regions: [{"regionId", "clipId", "bpm"?, "key"?}]. */
  regionAnalyses?: unknown[];
}

/** Lists a loaded document carried that the native side cannot give back yet; saving
    writes them unchanged so nothing is lost. */
export interface KeptLists {
  sends?: unknown[];
  inserts?: unknown[];
  /** The clip rows the session was opened with (their files may be missing). */
  clips?: unknown[];
}

export type SessionDocument = Record<string, unknown>;

/** The track JSON keys a row takes over under its own name: [row key, track JSON key]. */
const ROW_KEYS: [string, string][] = [
  ["id", "id"],
  ["type", "type"],
  ["name", "name"],
  ["color", "color"],
  ["timeBase", "timeBase"],
  ["channelCount", "channelCount"],
  ["automationMode", "automationMode"],
  ["muted", "isMuted"],
  ["solo", "isSoloed"],
  ["soloSafe", "isSoloSafe"],
  ["inputMonitor", "inputMonitor"],
  ["gainDb", "faderGain"],
  ["pan", "pan"],
  ["channelPans", "channelPans"],
  ["panLink", "panLink"],
  ["panInverse", "panInverse"],
  ["automationLanes", "automationLanes"],
  ["inputRouting", "inputRouting"],
  ["outputRouting", "outputRouting"],
  ["armed", "isArmed"],
  // Not read when a session opens: the page restores these two itself.
  ["automationTrim", "automationTrim"],
  ["realTimeProperties", "realTimeProperties"],
];

const MASTER_ROW_KEYS: [string, string][] = [
  ["gainDb", "faderGain"],
  ["automationMode", "automationMode"],
  ["automationLanes", "automationLanes"],
  ["automationTrim", "automationTrim"],
];

function rowOf(track: Record<string, unknown>): Record<string, unknown> {
  const master = track.type === "master" || String(track.id) === MASTER_ID;
  const row: Record<string, unknown> = master ? { type: "master", id: MASTER_ID } : {};
  for (const [rowKey, trackKey] of master ? MASTER_ROW_KEYS : ROW_KEYS) {
    const value = track[trackKey];
    if (value === undefined) continue;
    // A null colour or input routing is left out; a null output routing is the default output.
    if (value === null && rowKey !== "outputRouting") continue;
    row[rowKey] = rowKey === "id" ? String(value) : value;
  }
  return row;
}

/** A clip file as the document keeps it: its path relative to the project folder when it
    lies inside it, so a session folder can move as a whole. */
function clipOf(clip: Record<string, unknown>, projectFolder: string): Record<string, unknown> {
  const { url, ...rest } = clip;
  const path = typeof url === "string" ? url : "";
  const folder = projectFolder.endsWith("/") ? projectFolder : `${projectFolder}/`;
  return { ...rest, path: projectFolder && path.startsWith(folder) ? path.slice(folder.length) : path };
}

/** The absolute path of a clip file of the document. */
export function clipPath(savedPath: string, projectFolder: string): string {
  if (savedPath.startsWith("/") || !projectFolder) return savedPath;
  return `${projectFolder.replace(/\/+$/, "")}/${savedPath}`;
}

const objects = (list: unknown[]) => list.filter(isObject);

/** The session document of the native state: the keys the native side reads to rebuild
    the session, then the lists the page restores itself. Nothing in it depends on when it
    was written, so saving an unchanged session writes the same text. */
export function buildSessionDocument(lists: NativeLists, page: PageSettings, kept: KeptLists = {}): SessionDocument {
  const t = lists.transport;
  const loop = t.loop ? { startTicks: t.loop.start.ticks, endTicks: t.loop.end.ticks } : page.loopRange;
  const document: SessionDocument = {
    schemaVersion: SESSION_SCHEMA_VERSION,
    tempo: t.tempoBpm,
    timeSignature: { numerator: t.timeSignature.numerator, denominator: t.timeSignature.denominator },
    metronomeEnabled: t.metronomeEnabled,
    countInEnabled: t.countInEnabled,
  };
  if (loop) document.loopRange = { startTicks: loop.startTicks, endTicks: loop.endTicks };
  document.loopEnabled = t.loop !== null;
  document.playheadTicks = t.position.ticks;
  // Buses are rows of the track list too, so they keep their place, mix and routing.
  document.tracks = objects(lists.tracks).map(rowOf);
  document.inserts = lists.inserts ? savedInserts(lists.inserts) : kept.inserts ?? [];
  const clips = objects(lists.clips).map((clip) => clipOf(clip, page.projectFolder));
  const regions = objects(lists.regions);
  // A clip whose file was missing at open is not known to the native side: its row stays,
  // path included, while a region still names it, so the file can be located later.
  const known = new Set(clips.map((clip) => clip.id));
  const named = new Set(regions.map((region) => region.clipId));
  for (const clip of objects(kept.clips ?? [])) if (!known.has(clip.id) && named.has(clip.id)) clips.push(clip);
  document.clips = clips;
  document.regions = regions;
  document.sends = lists.sends ?? kept.sends ?? [];
  document.markers = objects(lists.markers);
  document.panDepthDb = page.panDepthDb;
  if (page.regionAnalyses && page.regionAnalyses.length > 0) document.regionAnalyses = page.regionAnalyses;
  if (page.audio)
    document.sessionAudio = { inputDeviceId: page.audio.inputDeviceId, outputDeviceId: page.audio.outputDeviceId, sampleRate: page.audio.sampleRate };
  return document;
}

export function serializeSessionDocument(document: SessionDocument): string {
  return `${JSON.stringify(document, null, 2)}\n`;
}

export type ReadResult = { ok: true; document: SessionDocument } | { ok: false; message: string };

const refuse = (message: string): ReadResult => ({ ok: false, message });

/** Reads a ".qms" text. A text this version cannot open is refused with a message the
    user can act on, before anything is sent to the native side. */
export function readSessionDocument(text: string, byteLength = text.length): ReadResult {
  if (byteLength > MAX_DOCUMENT_BYTES) return refuse("This session document is too large to open (over 256 MB).");

  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (error) {
    return refuse(
      error instanceof RangeError
        ? "This session document is nested too deeply to read."
        : "This file is not a session document: it is not valid JSON.",
    );
  }
  if (!isObject(value)) return refuse("This file is not a session document: it holds no session.");
  if (depthExceeds(value, MAX_NESTING)) return refuse("This session document is nested too deeply to read.");

  const version = value.schemaVersion;
  if (typeof version !== "number" || !Number.isInteger(version) || version < 1)
    return refuse("This file is not a Quillmoor Pro session document: it has no document version.");
  if (version > SESSION_SCHEMA_VERSION)
    return refuse(
      `This session was saved by a newer version of Quillmoor Pro (document version ${version}); this version opens documents up to version ${SESSION_SCHEMA_VERSION}.`,
    );

  for (const [key, what] of [["tracks", "track list"], ["regions", "region list"], ["clips", "clip list"], ["markers", "marker list"], ["sends", "send list"], ["inserts", "insert list"]]) {
    const list = value[key];
    if (list !== undefined && list !== null && (!Array.isArray(list) || !list.every(isObject)))
      return refuse(`The session document's ${what} is damaged.`);
  }

  const isMasterRow = (row: Record<string, unknown>) => typeof row.type === "string" && row.type.toLowerCase() === "master";
  const rows = Array.isArray(value.tracks) ? (value.tracks as Record<string, unknown>[]).filter((row) => !isMasterRow(row)).length : 0;
  const buses = Array.isArray(value.buses) ? value.buses.length : 0;
  if (rows + buses > MAX_TRACK_ROWS)
    return refuse(`This session has ${rows + buses} tracks and buses; Quillmoor Pro opens sessions of at most ${MAX_TRACK_ROWS}.`);

  return { ok: true, document: value };
}

/** True when a value nests deeper than `limit` arrays and objects (walked without recursion). */
function depthExceeds(root: unknown, limit: number): boolean {
  const stack: [unknown, number][] = [[root, 1]];
  while (stack.length > 0) {
    const [value, depth] = stack.pop()!;
    if (depth > limit) return true;
    const children = Array.isArray(value) ? value : isObject(value) ? Object.values(value) : [];
    for (const child of children) if (typeof child === "object" && child !== null) stack.push([child, depth + 1]);
  }
  return false;
}
