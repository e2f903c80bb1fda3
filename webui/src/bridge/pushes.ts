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
      one waits for its snapshot. The returned promise settles once this one is handled. */
  deliver(envelope: unknown): Promise<void> {
    const run = () => this.handle(envelope);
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

  private async handle(envelope: unknown): Promise<void> {
    if (typeof envelope === "string") {
      try {
        envelope = JSON.parse(envelope);
      } catch {
        this.onBadPush("", "push is not JSON");
        return;
      }
    }
    if (!isObject(envelope) || typeof envelope.event !== "string") {
      this.onBadPush("", "push without an event name");
      return;
    }
    const event = envelope.event;
    const set = this.handlers.get(event);
    if (!set || set.size === 0) return;

    try {
      const data = await this.resolveData(envelope.data);
      for (const handler of [...set]) handler(data);
    } catch (error) {
      this.onBadPush(event, error instanceof Error ? error.message : String(error));
    }
  }
}
