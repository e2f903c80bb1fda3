import { bridgeApi, type BridgeApi } from "./api";
import type { Call } from "./methods";

/** A native side a test fakes by method name. */
export type UntypedCall = (method: string, params: Record<string, any>) => Promise<unknown>;

/** The typed bridge over a test's fake: the wrappers send what they always send, and the
    fake answers by method name. For tests only. */
export function apiOverUntypedCall(call: UntypedCall): BridgeApi {
  return bridgeApi(((method: string, params?: Record<string, unknown>) => call(method, params ?? {})) as Call);
}
