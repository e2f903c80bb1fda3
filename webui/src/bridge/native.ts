/** The web view host's side of a native function call: one request text in, one reply
    (text or value) out. */
export type NativeFunction = (requestText: string) => Promise<unknown>;

interface JuceBackend {
  addEventListener(event: string, handler: (payload: any) => void): unknown;
  removeEventListener(token: unknown): void;
  emitEvent(event: string, payload: unknown): void;
}

declare global {
  interface Window {
    __JUCE__?: { backend?: JuceBackend };
    __quillmoor_push__?: (envelope: unknown) => void;
  }
}

let nextPromiseId = 1;

/** The calls waiting for their "__juce__complete", per backend: one listener answers them
    all, so a reply costs the same however many calls are in flight. */
const waitingCalls = new WeakMap<JuceBackend, Map<number, (result: unknown) => void>>();

function waitingCallsOf(backend: JuceBackend): Map<number, (result: unknown) => void> {
  let waiting = waitingCalls.get(backend);
  if (!waiting) {
    const calls = new Map<number, (result: unknown) => void>();
    backend.addEventListener("__juce__complete", (payload: { promiseId: number; result: unknown }) => {
      const resolve = calls.get(payload?.promiseId);
      if (!resolve) return;
      calls.delete(payload.promiseId);
      resolve(payload.result);
    });
    waitingCalls.set(backend, (waiting = calls));
  }
  return waiting;
}

/** The native function `name` over the host's "__juce__invoke"/"__juce__complete" events,
    or null when the page runs without the native side. */
export function juceNativeFunction(name: string): NativeFunction | null {
  const backend = typeof window !== "undefined" ? window.__JUCE__?.backend : undefined;
  if (!backend) return null;
  const waiting = waitingCallsOf(backend);
  return (requestText) =>
    new Promise((resolve) => {
      const promiseId = nextPromiseId++;
      waiting.set(promiseId, resolve);
      backend.emitEvent("__juce__invoke", { name, params: [requestText], resultId: promiseId });
    });
}
