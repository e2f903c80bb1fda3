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

const WIDE = /[^\x00-\x7f]/;

/** The number of bytes `text` takes in UTF-8, as TextEncoder writes it (a lone surrogate
    becomes U+FFFD, three bytes), counted without writing the bytes out: the page checks
    the size of every snapshot it reads, some of them tens of megabytes. */
export function utf8Length(text: string): number {
  const first = text.search(WIDE);
  if (first < 0) return text.length;

  let bytes = first;
  for (let i = first; i < text.length; ++i) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit < 0xdc00 && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 4;
      ++i;
    } else bytes += 3;
  }
  return bytes;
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
