import type { BridgeApi } from "../bridge/api";
import { BridgeError, INLINE_BUDGET_BYTES, isObject, utf8Length } from "../bridge/errors";
import { writeFileAtomically } from "./atomicWrite";
import type { SessionDocument } from "./document";

/** The keys of a session document the native side rebuilds the session from; everything
    else (regions, clip files, sends, markers, the page's own settings) the page restores
    itself once the native side has answered. */
const NATIVE_KEYS = [
  "tempo",
  "timeSignature",
  "metronomeEnabled",
  "countInEnabled",
  "loopRange",
  "loopEnabled",
  "playheadTicks",
  "playheadMillis",
  "tracks",
  "buses",
  "inserts",
] as const;

/** Room for the request's id, which the bridge client adds. */
const ID_ALLOWANCE_BYTES = 32;

/** The part of a session document that goes to "session.hydrate". */
export function hydrateDocumentOf(document: SessionDocument): Record<string, unknown> {
  const native: Record<string, unknown> = {};
  for (const key of NATIVE_KEYS) if (document[key] !== undefined && document[key] !== null) native[key] = document[key];
  return native;
}

/** The answer of a hydration run: its generation, and what could not be restored. */
export interface HydrateReply {
  generation: number;
  failures: number;
  failureDetails: string;
}

/** Whether "session.hydrate" with this document fits the inline request budget. */
export function fitsInline(hydrateDocument: Record<string, unknown>): boolean {
  const text = JSON.stringify({ method: "session.hydrate", id: "", params: hydrateDocument });
  return utf8Length(text) + ID_ALLOWANCE_BYTES <= INLINE_BUDGET_BYTES;
}

/** "hydrate-" + a random UUID + ".json": the only names the native side reads from its
    Hydration folder. */
export function hydrationFileName(uuid: string = randomUuid()): string {
  return `hydrate-${uuid}.json`;
}

/** Sends the document to "session.hydrate": inline while the request fits the budget,
    otherwise as a request file written atomically into the native Hydration folder (the
    native side reads it and deletes it). Answers once the native side has rebuilt what it
    reads; refusals arrive as `BridgeError`s in the native side's words. */
export async function sendHydrate(api: BridgeApi, hydrateDocument: Record<string, unknown>): Promise<HydrateReply> {
  if (fitsInline(hydrateDocument)) return hydrateReplyOf(await api.session.hydrate(hydrateDocument));

  const support: unknown = await api.fs.getAppSupportDir();
  if (!isObject(support) || typeof support.path !== "string" || support.path === "")
    throw new BridgeError("IO", "The program's data folder is not available, so the session cannot be opened.");
  const folder = `${support.path.replace(/\/+$/, "")}/Hydration`;
  await api.fs.ensureDir(folder);
  const file = `${folder}/${hydrationFileName()}`;
  await writeFileAtomically(api.fs, file, JSON.stringify(hydrateDocument), { chunked: true });
  return hydrateReplyOf(await api.session.hydrateFromFile(file));
}

export function hydrateReplyOf(reply: unknown): HydrateReply {
  if (!isObject(reply) || typeof reply.hydrationGeneration !== "number")
    throw new BridgeError("BAD_REPLY", "The session could not be opened: the program gave no answer the page understands.", "session.hydrate");
  return {
    generation: reply.hydrationGeneration,
    failures: typeof reply.failures === "number" ? reply.failures : 0,
    failureDetails: typeof reply.failureDetails === "string" ? reply.failureDetails : "",
  };
}

/** Asks "session.hydrateFinalize" until the native side says the load is complete (its
    plug-ins may still be starting); `pause` waits between two asks. */
export async function finalizeHydration(api: BridgeApi, generation: number, pause: () => Promise<void>): Promise<void> {
  for (;;) {
    const answer = await api.session.hydrateFinalize(generation);
    if (!isObject(answer) || answer.pending !== true) return;
    await pause();
  }
}

function randomUuid(): string {
  const cryptoObject = globalThis.crypto;
  if (typeof cryptoObject?.randomUUID === "function") return cryptoObject.randomUUID();
  const bytes = new Uint8Array(16);
  cryptoObject.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
