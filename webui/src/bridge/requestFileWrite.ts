import type { ParamsOf } from "./methods";
import { sha256Hex } from "./sha256";

/** The "bridge.writeRequestResource" request (id `id`) that hands `requestText` over as a
    request file: the text with its SHA-256, which the native side checks before it keeps
    the file. The method comes first, as the native side's bulk budget reads it. */
export function requestFileWriteText(requestText: string, id: string): string {
  const params: ParamsOf<"bridge.writeRequestResource"> = { contents: requestText, sha256: sha256Hex(new TextEncoder().encode(requestText)) };
  return JSON.stringify({ method: "bridge.writeRequestResource", id, params });
}

/** Makes the request file write of a large request; answers its request text. */
export type RequestFileWriter = (requestText: string, id: string) => Promise<string>;

/** The writer that hashes and encodes on the calling thread. */
export const writeOnThisThread: RequestFileWriter = async (requestText, id) => requestFileWriteText(requestText, id);
