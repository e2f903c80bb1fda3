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

/** The native function `name` over the host's "__juce__invoke"/"__juce__complete" events,
    or null when the page runs without the native side. */
export function juceNativeFunction(name: string): NativeFunction | null {
  const backend = typeof window !== "undefined" ? window.__JUCE__?.backend : undefined;
  if (!backend) return null;
  return (requestText) =>
    new Promise((resolve) => {
      const promiseId = nextPromiseId++;
      const token = backend.addEventListener("__juce__complete", (payload: { promiseId: number; result: unknown }) => {
        if (payload.promiseId !== promiseId) return;
        backend.removeEventListener(token);
        resolve(payload.result);
      });
      backend.emitEvent("__juce__invoke", { name, params: [requestText], resultId: promiseId });
    });
}
