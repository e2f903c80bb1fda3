import { isObject } from "../bridge/errors";

/** The largest packed session a support case takes. */
export const CASE_MAX_BYTES = 268435456;

/** A case id as the native side accepts it: 1 to 128 of A–Z a–z 0–9 _ -. */
export function isValidCaseId(text: string): boolean {
  return /^[A-Za-z0-9_-]{1,128}$/.test(text);
}

/** The two files "diagnostics.prepareCaseUpload" packed, or why it could not. */
export type PreparedCase =
  | { status: "ready"; qmsPath: string; breadcrumbsPath: string; qmsBytes: number; breadcrumbsBytes: number }
  | { status: "too_large"; qmsBytes: number }
  | { status: "error"; error: string };

export function parsePreparedCase(value: unknown): PreparedCase {
  if (!isObject(value)) return { status: "error", error: "no answer" };
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  if (value.status === "ready" && typeof value.qmsPath === "string" && typeof value.breadcrumbsPath === "string")
    return { status: "ready", qmsPath: value.qmsPath, breadcrumbsPath: value.breadcrumbsPath, qmsBytes: num(value.qmsBytes), breadcrumbsBytes: num(value.breadcrumbsBytes) };
  if (value.status === "too_large") return { status: "too_large", qmsBytes: num(value.qmsBytes) };
  return { status: "error", error: typeof value.error === "string" ? value.error : "unknown" };
}

export function megabytes(bytes: number): string {
  return bytes >= 1e6 ? `${Math.round(bytes / 1e6)} MB` : `${Math.max(1, Math.round(bytes / 1e3))} kB`;
}

export function tooLargeText(qmsBytes: number): string {
  return `The session is ${megabytes(qmsBytes)}; support cases take up to ${Math.round(CASE_MAX_BYTES / 1048576)} MB.`;
}

/** An upload address the support service may hand out: https, or http to this computer. */
export function isAcceptableUploadUrl(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (url.username || url.password) return false;
  if (url.protocol === "https:") return url.hostname !== "";
  return url.protocol === "http:" && (url.hostname === "127.0.0.1" || url.hostname === "localhost" || url.hostname === "[::1]");
}

export interface CaseFile {
  name: string;
  bytes: number;
  path: string;
}

/** Asks the support service where each file goes. Throws, in words the user can read, when
    the service cannot be reached or answers something unusable. */
export async function requestUploadUrls(
  address: string,
  caseId: string,
  sessionId: string,
  files: readonly CaseFile[],
  post: (url: string, body: string) => Promise<{ status: number; json: unknown }>,
): Promise<Map<string, string>> {
  const base = address.replace(/\/+$/, "");
  let answer: { status: number; json: unknown };
  try {
    answer = await post(`${base}/cases/${encodeURIComponent(caseId)}/uploads`, JSON.stringify({ sessionId, files: files.map((f) => ({ name: f.name, bytes: f.bytes })) }));
  } catch {
    throw new Error("The support service could not be reached.");
  }
  if (answer.status < 200 || answer.status >= 300) throw new Error(`The support service refused the case (HTTP ${answer.status}).`);
  const uploads = isObject(answer.json) && Array.isArray(answer.json.uploads) ? answer.json.uploads : [];
  const urls = new Map<string, string>();
  for (const entry of uploads)
    if (isObject(entry) && typeof entry.name === "string" && typeof entry.url === "string" && isAcceptableUploadUrl(entry.url)) urls.set(entry.name, entry.url);
  const missing = files.filter((f) => !urls.has(f.name));
  if (missing.length > 0) throw new Error(`The support service gave no usable upload address for ${missing.map((f) => f.name).join(" and ")}.`);
  return urls;
}

//==============================================================================
/** The ids of the reports the page has already announced, kept in page storage so that a
    report is announced once. */
export const SEEN_REPORTS_KEY = "quillmoor.diagnostics.seenReports";
const MAX_SEEN = 500;

export function readSeenIds(storage: Pick<Storage, "getItem"> | null): Set<string> {
  try {
    const value: unknown = JSON.parse(storage?.getItem(SEEN_REPORTS_KEY) ?? "[]");
    return new Set(Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);
  } catch {
    return new Set();
  }
}

/** The stored text after adding ids; the oldest are forgotten beyond 500. */
export function withSeenIds(seen: ReadonlySet<string>, ids: readonly string[]): string {
  const all = [...seen, ...ids.filter((id) => !seen.has(id))];
  return JSON.stringify(all.slice(Math.max(0, all.length - MAX_SEEN)));
}
