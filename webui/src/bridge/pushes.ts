import { isObject } from "./errors";

export type PushHandler = (data: unknown) => void;

/** Routes native pushes {"event", "data"} to the handlers of their event. The data is
    resolved first (snapshot references are read back); a push that cannot be read or
    handled is reported through `onBadPush` and otherwise ignored. */
export class PushDispatcher {
  private readonly handlers = new Map<string, Set<PushHandler>>();
  private queue: Promise<void> = Promise.resolve();

  constructor(
    private readonly resolveData: (data: unknown) => Promise<unknown>,
    private readonly onBadPush: (event: string, problem: string) => void,
  ) {}

  on(event: string, handler: PushHandler): () => void {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(handler);
    return () => set!.delete(handler);
  }

  /** Pushes are delivered one after the other, in arrival order, even when an earlier
      one waits for its snapshot. The data of a push someone listens to is read as it
      arrives, so a large snapshot does not wait for the one before it to be read and
      handled. The returned promise settles once this one is handled. */
  deliver(envelope: unknown): Promise<void> {
    const push = parsePush(envelope);
    const early = push.ok && this.isHeard(push.event) ? Promise.resolve(push.data).then(this.resolveData) : undefined;
    // Awaited in turn below; until then a failed read must not count as unhandled.
    early?.catch(() => undefined);
    const run = () => this.handle(push, early);
    this.queue = this.queue.then(run, run);
    return this.queue;
  }

  /** Settles once every push delivered so far has been handled. */
  settled(): Promise<void> {
    return this.queue;
  }

  install(target: { __quillmoor_push__?: (envelope: unknown) => void }): void {
    target.__quillmoor_push__ = (envelope) => void this.deliver(envelope);
  }

  private isHeard(event: string): boolean {
    return (this.handlers.get(event)?.size ?? 0) > 0;
  }

  private async handle(push: ParsedPush, early: Promise<unknown> | undefined): Promise<void> {
    if (!push.ok) {
      this.onBadPush("", push.problem);
      return;
    }
    const set = this.handlers.get(push.event);
    if (!set || set.size === 0) return;

    try {
      const data = await (early ?? this.resolveData(push.data));
      for (const handler of [...set]) handler(data);
    } catch (error) {
      this.onBadPush(push.event, error instanceof Error ? error.message : String(error));
    }
  }
}

type ParsedPush = { ok: true; event: string; data: unknown } | { ok: false; problem: string };

function parsePush(envelope: unknown): ParsedPush {
  if (typeof envelope === "string") {
    try {
      envelope = JSON.parse(envelope);
    } catch {
      return { ok: false, problem: "push is not JSON" };
    }
  }
  if (!isObject(envelope) || typeof envelope.event !== "string") return { ok: false, problem: "push without an event name" };
  return { ok: true, event: envelope.event, data: envelope.data };
}
