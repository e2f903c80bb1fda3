import { BridgeError, INLINE_BUDGET_BYTES, isObject, utf8Length } from "../bridge/errors";
import type { FsFamily } from "../bridge/families/fs";
import { sha256Hex } from "../bridge/sha256";

/** Room for the request's id, which the bridge client adds. */
const ID_ALLOWANCE_BYTES = 32;

/** Writes `text` to `path` all at once or not at all, through the native atomic writes:
    one "fs.writeFileAtomic" while the request fits the inline budget, otherwise a chunked
    write ("fs.beginAtomicWrite", "fs.appendAtomicWriteChunk", "fs.commitAtomicWrite") that
    is aborted when any step fails (or always, with `chunked`). Either way the native side
    checks the digest before the file replaces the old one. */
export async function writeFileAtomically(
  fs: FsFamily,
  path: string,
  text: string,
  options: { chunked?: boolean } = {},
): Promise<{ path: string; size: number }> {
  const bytes = new TextEncoder().encode(text);
  const sha256 = sha256Hex(bytes);

  const inline = { path, contents: text, sha256 };
  if (!options.chunked && utf8Length(JSON.stringify({ method: "fs.writeFileAtomic", id: "", params: inline })) + ID_ALLOWANCE_BYTES <= INLINE_BUDGET_BYTES)
    return written(await fs.writeFileAtomic(path, text, sha256), "fs.writeFileAtomic");

  const begun = await fs.beginAtomicWrite(path, bytes.length, sha256);
  if (!isObject(begun) || begun.success !== true || typeof begun.writeId !== "string") throw failure(begun, "fs.beginAtomicWrite");
  const writeId = begun.writeId;
  const chunkBytes = typeof begun.maxChunkBytes === "number" && begun.maxChunkBytes > 0 ? Math.min(begun.maxChunkBytes, 8192) : 8192;

  try {
    let offset = 0;
    while (offset < bytes.length) {
      const chunk = bytes.subarray(offset, offset + chunkBytes);
      const appended = await fs.appendAtomicWriteChunk(writeId, offset, base64Of(chunk));
      if (!isObject(appended) || appended.success !== true) throw failure(appended, "fs.appendAtomicWriteChunk");
      offset = typeof appended.nextOffset === "number" ? appended.nextOffset : offset + chunk.length;
    }
    return written(await fs.commitAtomicWrite(writeId), "fs.commitAtomicWrite");
  } catch (error) {
    await fs.abortAtomicWrite(writeId).catch(() => {});
    throw error;
  }
}

function written(reply: unknown, method: string): { path: string; size: number } {
  if (!isObject(reply) || reply.success !== true) throw failure(reply, method);
  return { path: String(reply.path ?? ""), size: Number(reply.size ?? 0) };
}

/** A {"success": false, "error"} answer as an error in the native side's words. */
function failure(reply: unknown, method: string): BridgeError {
  const error = isObject(reply) ? reply.error : undefined;
  const message = typeof error === "string" ? error : isObject(error) && typeof error.message === "string" ? error.message : "The file could not be written.";
  return new BridgeError("IO", message, method);
}

export function base64Of(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 4096) binary += String.fromCharCode(...bytes.subarray(i, i + 4096));
  return btoa(binary);
}
