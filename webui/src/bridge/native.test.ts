import { afterEach, describe, expect, it } from "vitest";
import { juceNativeFunction } from "./native";

/** The host's backend object as the page sees it: events the page emits are recorded, and
    the test completes them in any order. */
function fakeBackend() {
  const listeners = new Map<number, (payload: unknown) => void>();
  const invoked: { name: string; params: unknown[]; resultId: number }[] = [];
  let nextId = 0;
  return {
    listeners,
    invoked,
    backend: {
      addEventListener: (_event: string, handler: (payload: unknown) => void) => (listeners.set(++nextId, handler), nextId),
      removeEventListener: (token: unknown) => listeners.delete(token as number),
      emitEvent: (_event: string, payload: unknown) => invoked.push(payload as (typeof invoked)[number]),
    },
    complete: (promiseId: number, result: unknown) => listeners.forEach((handler) => handler({ promiseId, result })),
  };
}

const global = globalThis as { window?: unknown };

afterEach(() => {
  delete global.window;
});

describe("the native function", () => {
  it("answers each call with its own completion, in any order, through one listener", async () => {
    const host = fakeBackend();
    global.window = { __JUCE__: { backend: host.backend } };
    const native = juceNativeFunction("quillmoorBridge")!;

    const first = native("one");
    const second = native("two");
    expect(host.invoked.map((call) => call.params[0])).toEqual(["one", "two"]);
    expect(host.listeners.size).toBe(1);

    host.complete(host.invoked[1].resultId, "reply two");
    host.complete(12345, "nobody asked");
    host.complete(host.invoked[0].resultId, "reply one");
    await expect(first).resolves.toBe("reply one");
    await expect(second).resolves.toBe("reply two");
  });

  it("is missing when the page runs without the native side", () => {
    expect(juceNativeFunction("quillmoorBridge")).toBeNull();
  });
});
