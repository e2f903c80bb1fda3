import { BridgeError, isObject, utf8Length } from "./errors";

/** {"resourcePath", "byteSize", "sequence"}: a value the native side stored as a snapshot
    for the page to read through the resource provider. */
export interface SnapshotReference {
  resourcePath: string;
  byteSize: number;
  sequence?: number;
}

export function isSnapshotReference(value: unknown): value is SnapshotReference {
  return isObject(value) && typeof value.resourcePath === "string";
}

export type FetchText = (url: string) => Promise<string>;

/** Reads a snapshot and parses it; a text of another length than announced (a snapshot
    already replaced, a cut read) is an error rather than a half value. */
export async function readSnapshot(reference: SnapshotReference, root: string, fetchText: FetchText): Promise<unknown> {
  const path = reference.resourcePath.replace(/^\/+/, "");
  let text: string;
  try {
    text = await fetchText(root + path);
  } catch (error) {
    throw new BridgeError("SNAPSHOT", `Could not read ${path}: ${String(error)}`);
  }
  if (typeof reference.byteSize === "number" && utf8Length(text) !== reference.byteSize)
    throw new BridgeError("SNAPSHOT", `Snapshot ${path} holds ${utf8Length(text)} bytes, not ${reference.byteSize}.`);
  try {
    return JSON.parse(text);
  } catch {
    throw new BridgeError("SNAPSHOT", `Snapshot ${path} is not JSON.`);
  }
}

export async function fetchTextOverProvider(url: string): Promise<string> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return response.text();
}

/** A JSON file of the program's own folders (a peaks file, say) that the resource
    provider serves under "quillmoor/localjson/", parsed. */
export async function readLocalJson(resourceRoot: string, path: string, fetchText: FetchText = fetchTextOverProvider): Promise<unknown> {
  return JSON.parse(await fetchText(`${resourceRoot}quillmoor/localjson/${encodeURIComponent(path)}`));
}
