/** An error reply of the native side: {"error": {"code", "message"}}, or an older
    family's plain "error: …" text (code "ERROR"). The message is the native one, shown to
    the user as it is. */
export class BridgeError extends Error {
  constructor(readonly code: string, message: string, readonly method = "") {
    super(message);
    this.name = "BridgeError";
  }
}

export const INLINE_BUDGET_BYTES = 16384;

/** The request texts the native side accepts beyond the inline budget. */
const LARGE_REQUEST_PREFIXES = ['{"method":"fs.writeFileAtomic"', '{"method":"bridge.writeRequestResource"'];

const encoder = new TextEncoder();

export function utf8Length(text: string): number {
  return encoder.encode(text).length;
}

export function mayExceedInlineBudget(requestText: string): boolean {
  return LARGE_REQUEST_PREFIXES.some((prefix) => requestText.startsWith(prefix));
}

/** The error a result carries, or null. */
export function errorOf(result: unknown, method: string): BridgeError | null {
  if (typeof result === "string" && result.startsWith("error: "))
    return new BridgeError("ERROR", result.slice("error: ".length), method);
  if (isObject(result) && isObject(result.error)) {
    const { code, message } = result.error;
    return new BridgeError(typeof code === "string" ? code : "ERROR", typeof message === "string" ? message : "", method);
  }
  return null;
}

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
