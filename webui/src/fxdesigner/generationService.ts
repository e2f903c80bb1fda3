import type { ChatMessage } from "./chat";
import { MAX_BLOCKS, MAX_MODULES_PER_BLOCK, moduleTypesForService } from "./moduleTable";
import { MAX_REPLY_BYTES } from "./replyCheck";

/** Largest request the page sends to a generation service, in bytes. */
export const MAX_REQUEST_BYTES = 64 * 1024;
/** How long the page waits for a service's whole answer. */
export const DEFAULT_TIMEOUT_MS = 60_000;
/** A page setting that shortens the wait (tests); values outside 100 ms .. 60 s are ignored. */
export const TIMEOUT_SETTING_KEY = "fxDesigner.requestTimeoutMs";

const byteLength = (text: string) => new TextEncoder().encode(text).length;

/** The request body: the conversation (the page's own notes left out), the current chain,
    the module kinds with [default, min, max] of every parameter and the chain's limits.
    Older messages are dropped until it fits in 64 KiB; null when not even the newest
    message fits with the chain. */
export function buildRequest(messages: ChatMessage[], chain: unknown[]): string | null {
  const spoken = messages.filter((m) => m.role !== "note").map((m) => ({ role: m.role, content: m.content }));
  const frame = { chain, moduleTypes: moduleTypesForService(), limits: { blocks: MAX_BLOCKS, modulesPerBlock: MAX_MODULES_PER_BLOCK } };
  const empty = byteLength(JSON.stringify({ messages: [], ...frame }));
  let total = empty;
  let first = spoken.length;
  while (first > 0) {
    const size = byteLength(JSON.stringify(spoken[first - 1])) + (first < spoken.length ? 1 : 0);
    if (total + size > MAX_REQUEST_BYTES) break;
    total += size;
    --first;
  }
  if (first === spoken.length && spoken.length > 0) return null;
  return JSON.stringify({ messages: spoken.slice(first), ...frame });
}

/** What asking the service gave: the reply body, or why there is none in plain words. */
export type ServiceAnswer = { ok: true; body: string } | { ok: false; reason: string; cancelled?: boolean };

export interface Timers {
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const realTimers: Timers = { setTimeout: (run, ms) => setTimeout(run, ms), clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>) };

export interface AskOptions {
  fetch?: typeof fetch;
  timers?: Timers;
  timeoutMs?: number;
  /** Aborting it cancels the request. */
  cancel?: AbortSignal;
}

/** Posts a request to the service and reads its answer: no cookies or credentials, no
    redirects followed, the whole exchange within the time-out, and the body read as a
    stream that is abandoned once it passes 256 KiB. Only a 200 answer of type
    application/json counts. Never throws. */
export async function askService(address: string, body: string, options: AskOptions = {}): Promise<ServiceAnswer> {
  const timers = options.timers ?? realTimers;
  const timeoutMs = options.timeoutMs ?? DEFAULT_TIMEOUT_MS;
  const controller = new AbortController();
  let timedOut = false;
  const timer = timers.setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, timeoutMs);
  const onCancel = () => controller.abort();
  options.cancel?.addEventListener("abort", onCancel);
  if (options.cancel?.aborted) controller.abort();

  const failed = (reason: string): ServiceAnswer =>
    timedOut
      ? { ok: false, reason: `the generation service did not answer within ${seconds(timeoutMs)}` }
      : options.cancel?.aborted
        ? { ok: false, reason: "cancelled", cancelled: true }
        : { ok: false, reason };
  try {
    const response = await (options.fetch ?? fetch)(address, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body,
      credentials: "omit",
      redirect: "error",
      cache: "no-store",
      referrerPolicy: "no-referrer",
      signal: controller.signal,
    });
    if (response.status !== 200) {
      controller.abort();
      return failed(`the generation service answered with HTTP ${response.status}`);
    }
    const type = (response.headers.get("Content-Type") ?? "").split(";")[0].trim().toLowerCase();
    if (type !== "application/json") {
      controller.abort();
      return failed(`the generation service answered with ${type || "no content type"}, not JSON`);
    }
    const text = await readBounded(response, controller);
    return text === null ? failed("the reply is larger than 256 KiB") : { ok: true, body: text };
  } catch {
    return failed("the generation service could not be reached");
  } finally {
    timers.clearTimeout(timer);
    options.cancel?.removeEventListener("abort", onCancel);
  }
}

const seconds = (ms: number) => (ms % 1000 === 0 ? `${ms / 1000} s` : `${ms} ms`);

/** The body as text, or null once it passes the byte limit (the read is then abandoned). */
async function readBounded(response: Response, controller: AbortController): Promise<string | null> {
  // Only an answer without a body has none to stream.
  if (!response.body) return "";
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > MAX_REPLY_BYTES) {
      controller.abort();
      await reader.cancel().catch(() => undefined);
      return null;
    }
    chunks.push(value);
  }
  const joined = new Uint8Array(total);
  let at = 0;
  for (const chunk of chunks) {
    joined.set(chunk, at);
    at += chunk.byteLength;
  }
  return new TextDecoder().decode(joined);
}

/** The wait a page setting asks for, or the default. */
export function timeoutFromSetting(text: string | null): number {
  const value = Number(text);
  return text !== null && Number.isFinite(value) && value >= 100 && value <= DEFAULT_TIMEOUT_MS ? value : DEFAULT_TIMEOUT_MS;
}
