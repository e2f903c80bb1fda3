import { signal } from "@preact/signals";
import { BridgeError, INLINE_BUDGET_BYTES, errorOf, isObject, mayExceedInlineBudget, utf8Length } from "./errors";
import type { ParamsOf, ResultOf } from "./methods";
import type { NativeFunction } from "./native";
import { writeOnThisThread, type RequestFileWriter } from "./requestFileWrite";
import { FetchText, isSnapshotReference, readSnapshot } from "./snapshots";

export interface BridgeClientOptions {
  native: NativeFunction;
  /** The resource provider root, "quillmoor://app/" in the program. */
  resourceRoot: string;
  fetchText: FetchText;
  /** Makes the request file write of a request over the inline budget (by default on this
      thread; the page gives it a worker). */
  writeRequestFile?: RequestFileWriter;
}

/** The page's one way to the native side: each request gets its own id and promise, the
    reply is checked against the id, error replies become `BridgeError`s and snapshot
    references are read back into their values. */
export class BridgeClient {
  private nextId = 1;
  private readonly inFlight = new Map<string, string>();
  /** How many requests are in flight that do not wait on the user (a file chooser). */
  readonly working = signal(0);

  constructor(private readonly options: BridgeClientOptions) {}

  get resourceRoot(): string {
    return this.options.resourceRoot;
  }

  /** The method of a request still in flight, for the busy indicator. */
  methodOf(id: string): string | undefined {
    return this.inFlight.get(id);
  }

  async call<T = unknown>(method: string, params: Record<string, unknown> = {}): Promise<T> {
    return this.request<T>(method, params, true);
  }

  /** A request whose reply the caller does not need: a snapshot reference is answered as
      it is, unread (a refusal inside it goes unseen), saving a read per request when
      thousands are sent. Inline refusals still throw. */
  async callLeavingReferencesUnread(method: string, params: Record<string, unknown> = {}): Promise<unknown> {
    return this.request(method, params, false);
  }

  private async request<T>(method: string, params: Record<string, unknown>, readReferences: boolean): Promise<T> {
    const id = String(this.nextId++);
    const text = JSON.stringify({ method, id, params });

    if (utf8Length(text) > INLINE_BUDGET_BYTES && !mayExceedInlineBudget(text))
      return this.callThroughRequestFile<T>(method, text, readReferences);

    return this.send<T>(method, id, text, readReferences);
  }

  /** A value that may arrive as a snapshot reference (pushes), read back. */
  resolve(value: unknown): Promise<unknown> {
    return isSnapshotReference(value)
      ? readSnapshot(value, this.options.resourceRoot, this.options.fetchText)
      : Promise.resolve(value);
  }

  private async send<T>(method: string, id: string, text: string, readReferences: boolean): Promise<T> {
    this.inFlight.set(id, method);
    const counted = !waitsOnUser(method);
    if (counted) this.working.value = this.working.peek() + 1;
    let replyValue: unknown;
    try {
      replyValue = await this.options.native(text);
    } finally {
      this.inFlight.delete(id);
      if (counted) this.working.value = this.working.peek() - 1;
    }

    const reply = parseReply(replyValue, method);
    // A request the intake refused as too large is answered with the id "".
    if (reply.id !== id && reply.id !== "")
      throw new BridgeError("BAD_REPLY", `The reply to ${method} carries the id "${reply.id}", not "${id}".`, method);

    let result = reply.result;
    const early = errorOf(result, method);
    if (early) throw early;

    if (readReferences && isSnapshotReference(result)) {
      result = await readSnapshot(result, this.options.resourceRoot, this.options.fetchText);
      const late = errorOf(result, method);
      if (late) throw late;
    }
    return result as T;
  }

  /** A request over the inline budget goes into a request file that the native side then
      dispatches as if it had arrived inline. The file is written whole or not at all: the
      native side checks the text's SHA-256 before it keeps the file. */
  private async callThroughRequestFile<T>(method: string, requestText: string, readReferences: boolean): Promise<T> {
    const id = String(this.nextId++);
    const writeText = await (this.options.writeRequestFile ?? writeOnThisThread)(requestText, id);
    const written = await this.send<ResultOf<"bridge.writeRequestResource">>("bridge.writeRequestResource", id, writeText, true);
    if (!isObject(written) || written.success !== true || typeof written.resourceFile !== "string")
      throw new BridgeError("IO", `Could not hand ${method} over as a request file: ${String(written?.error ?? "no file")}`, method);

    const dispatch: ParamsOf<"bridge.dispatchResource"> = { resourceFile: written.resourceFile };
    return this.request<T>("bridge.dispatchResource", { ...dispatch }, readReferences);
  }
}

/** Requests that wait on the user rather than on the program: never "busy". */
const USER_WAITS = new Set(["fs.chooseAudioFiles", "fs.chooseMidiFiles", "fs.chooseProjectFile", "fs.chooseDirectory", "fs.saveFileDialog"]);

export function waitsOnUser(method: string): boolean {
  return USER_WAITS.has(method);
}

function parseReply(value: unknown, method: string): { id: string; result: unknown } {
  let reply = value;
  if (typeof value === "string") {
    try {
      reply = JSON.parse(value);
    } catch {
      throw new BridgeError("BAD_REPLY", `The reply to ${method} is not JSON.`, method);
    }
  }
  if (!isObject(reply) || !("result" in reply))
    throw new BridgeError("BAD_REPLY", `The reply to ${method} has no result.`, method);
  return { id: typeof reply.id === "string" ? reply.id : String(reply.id ?? ""), result: reply.result };
}
