import { isObject } from "../bridge/errors";
import { acceptedParameterNames, MAX_BLOCKS, MAX_DELAY_MODULES, MAX_MODULES_PER_BLOCK } from "./moduleTable";

/** Largest reply body the page reads, in bytes. */
export const MAX_REPLY_BYTES = 256 * 1024;
/** Deepest nesting of arrays and objects a reply may have. */
export const MAX_REPLY_DEPTH = 32;
/** Longest reply text the chat shows, in characters. */
export const MAX_REPLY_TEXT = 4000;

/** What a generation service's reply holds once checked: its text (cut to 4000
    characters) and what became of its chain. A rejected chain carries the reason. */
export type CheckedReply =
  | { ok: true; reply: string; chain: { kind: "none" } | { kind: "valid"; value: unknown[] } | { kind: "rejected"; reason: string } }
  | { ok: false; reason: string };

/** The deepest nesting of arrays and objects in a JSON text, found in one pass without
    parsing (brackets inside strings do not count). Stops counting once past `limit`. */
export function nestingDepth(text: string, limit = Infinity): number {
  let depth = 0;
  let deepest = 0;
  let inString = false;
  for (let i = 0; i < text.length; ++i) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 0x5c) ++i; // a backslash escapes the next character
      else if (c === 0x22) inString = false;
    } else if (c === 0x22) inString = true;
    else if (c === 0x5b || c === 0x7b) {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    } else if (c === 0x5d || c === 0x7d) --depth;
  }
  return deepest;
}

/** Checks a reply body before anything of it reaches the program: its size, its nesting
    (before it is parsed), a JSON object with a text "reply", and a "chain" that is absent,
    null, or an array the program's chain reader would take in shape. Numbers out of range
    are left for the program to limit. */
export function checkReply(body: string): CheckedReply {
  if (new TextEncoder().encode(body).length > MAX_REPLY_BYTES) return { ok: false, reason: "the reply is larger than 256 KiB" };
  if (nestingDepth(body, MAX_REPLY_DEPTH) > MAX_REPLY_DEPTH) return { ok: false, reason: "the reply is nested too deeply" };
  let value: unknown;
  try {
    value = JSON.parse(body);
  } catch {
    return { ok: false, reason: "the reply is not valid JSON" };
  }
  if (!isObject(value)) return { ok: false, reason: "the reply is not a JSON object" };
  if (typeof value.reply !== "string") return { ok: false, reason: "the reply has no text" };
  const reply = value.reply.length > MAX_REPLY_TEXT ? value.reply.slice(0, MAX_REPLY_TEXT) : value.reply;

  if (value.chain === undefined || value.chain === null) return { ok: true, reply, chain: { kind: "none" } };
  const problem = chainShapeProblem(value.chain);
  return problem === null
    ? { ok: true, reply, chain: { kind: "valid", value: value.chain as unknown[] } }
    : { ok: true, reply, chain: { kind: "rejected", reason: problem } };
}

/** The first reason the program's reader would refuse this chain for its shape, in the
    reader's words; null when it would take it. */
export function chainShapeProblem(chain: unknown): string | null {
  if (!Array.isArray(chain)) return "Chain must be a JSON array of blocks";
  if (chain.length > MAX_BLOCKS) return "Chain contains too many blocks";
  let delays = 0;
  for (const block of chain) {
    if (!isObject(block)) return "Each block must be an object";
    for (const name of ["volumeDb", "pan"]) {
      const problem = numberProblem(block[name], `Block property '${name}'`);
      if (problem) return problem;
    }
    if (!Array.isArray(block.modules)) return "Block modules must be an array";
    if (block.modules.length === 0) return "Block must contain at least one module";
    if (block.modules.length > MAX_MODULES_PER_BLOCK) return "Block contains too many modules";
    for (const module of block.modules) {
      const problem = moduleProblem(module);
      if (problem) return problem;
      if ((module as { type: string }).type.trim() === "delay") ++delays;
    }
  }
  return delays > MAX_DELAY_MODULES ? "Chain contains too many delay modules" : null;
}

function moduleProblem(module: unknown): string | null {
  if (!isObject(module)) return "Each module must be an object";
  const type = typeof module.type === "string" ? module.type.trim() : "";
  if (type === "") return "Module type is required";
  if (!isObject(module.params)) return `Module '${type}' params must be an object`;
  const names = acceptedParameterNames(type);
  if (!names) return `Unknown module type '${type}'`;
  for (const [name, value] of Object.entries(module.params)) {
    if (!names.has(name)) return `Unknown parameter '${name}'`;
    // The reader takes true and false for the sync switch and the note value.
    if ((name === "tempoSync" || name === "noteValue") && typeof value === "boolean") continue;
    const problem = numberProblem(value, `Parameter '${name}'`);
    if (problem) return problem;
  }
  return null;
}

function numberProblem(value: unknown, what: string): string | null {
  if (value === undefined) return null;
  if (typeof value !== "number") return `${what} must be numeric`;
  return Number.isFinite(value) ? null : `${what} must be finite`;
}
