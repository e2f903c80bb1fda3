/** The native side's failures in plain words. A native text is matched by its code and
    a pattern; the sentence names the file or track and says what to do. The native text
    itself goes behind "Details". Internal ids ("clip-1797521697460-645099943") never reach
    the sentence. */

export interface NativeFailure {
  /** The bridge error code ("ERROR" for a plain "error: …" text). */
  code: string;
  message: string;
}

export interface PlainMessage {
  text: string;
  /** The native text, for Details; empty when there is nothing more to say. */
  details: string;
  /** What the sentence is about, so the notice can offer what fixes it. */
  subject?: { kind: "missingFile" | "unreadableFile"; path: string };
}

/** “drums.wav” */
export const quoted = (name: string) => `“${name}”`;

export function fileNameOf(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed.slice(trimmed.lastIndexOf("/") + 1) || trimmed;
}

export function folderOfPath(path: string): string {
  const cut = path.replace(/\/+$/, "").lastIndexOf("/");
  return cut > 0 ? path.slice(0, cut) : "/";
}

/** What a session's missing audio file means for its regions. */
export function missingFileSentence(path: string): string {
  return `${quoted(fileNameOf(path))} is missing from ${folderOfPath(path)}. Its regions stay as empty placeholders until you locate the file.`;
}

/** The ids the native side makes for clips and regions: never part of a sentence. */
const INTERNAL_ID = /\b(?:clip|region)-\d+-\d+\b/g;

/** A text with the program's internal ids taken out. */
export function withoutInternalIds(text: string): string {
  return text.replace(INTERNAL_ID, "").replace(/\s{2,}/g, " ").replace(/\s+([,.;:])/g, "$1").trim();
}

interface Rule {
  code?: string;
  pattern: RegExp;
  sentence: (match: RegExpMatchArray) => Omit<PlainMessage, "details">;
}

export const CANT_DO_THAT_YET = "This version can’t do that yet.";

const RULES: Rule[] = [
  {
    pattern: /^Clip audio decoder could not open: (.+)$/,
    sentence: ([, path]) => ({
      text: `${quoted(fileNameOf(path))} could not be read as audio. It may be damaged or in a format this program does not read; nothing was imported from it.`,
      subject: { kind: "unreadableFile", path },
    }),
  },
  {
    pattern: /^Clip file does not exist: (.+)$/,
    sentence: ([, path]) => ({ text: missingFileSentence(path), subject: { kind: "missingFile", path } }),
  },
  {
    pattern: /^Clip file path must be absolute: (.+)$/,
    sentence: ([, path]) => ({ text: `${quoted(fileNameOf(path))} could not be found: its place is not a full path.` }),
  },
  {
    pattern: /^No audio output is open/,
    sentence: () => ({ text: "No audio output is open, so nothing will be heard. Choose an output in File > Session Settings…, or try again." }),
  },
  {
    pattern: /^No audio device could be opened/,
    sentence: () => ({ text: "No audio device could be opened, so nothing will be heard. Choose one in File > Session Settings…, or try again." }),
  },
  {
    code: "ENGINE_BUSY",
    pattern: /.*/,
    sentence: () => ({ text: "A bounce is still finishing. Try again in a moment." }),
  },
  {
    pattern: /^Inline bridge response exceeded 16 KiB/,
    sentence: () => ({ text: "The answer was too large to pass to the page in one piece; nothing was changed." }),
  },
  {
    pattern: /Bridge resource method is not allowed|Invalid atomic write size or SHA-256/,
    sentence: () => ({ text: "This edit is too large for this version to send in one piece; nothing was changed." }),
  },
  {
    pattern: /^Track not found|^Track or clip not found|^Region not found|^Marker not found|^Send not found/,
    sentence: () => ({ text: "What you were working on is no longer there; the screen now shows the session as it is." }),
  },
  // A feedback refusal or another sentence the native side writes for people: kept as it is.
  {
    pattern: /^(Can't|Cannot|Can’t) .+\.$|would feed .+ back|feedback/i,
    sentence: (match) => ({ text: withoutInternalIds(match.input ?? "") }),
  },
];

/** Unknown methods: "error: unknown tracks method: …", code "UNSUPPORTED" or "METHOD_NOT_FOUND". */
function isUnknownMethod(failure: NativeFailure): boolean {
  return failure.code === "UNSUPPORTED" || failure.code === "METHOD_NOT_FOUND" || /^unknown (?:[\w.]+ )?method\b/i.test(failure.message);
}

/** The plain sentence of a native failure met while doing `action` ("importing “a.wav”"). */
export function plainMessageOf(failure: NativeFailure, action: string): PlainMessage {
  const message = failure.message.trim();
  const details = message ? `${failure.code === "ERROR" ? "" : `${failure.code}: `}${message}` : "";
  if (isUnknownMethod(failure)) return { text: CANT_DO_THAT_YET, details };
  for (const rule of RULES) {
    if (rule.code && rule.code !== failure.code) continue;
    const match = message.match(rule.pattern);
    if (match) return { ...rule.sentence(match), details };
  }
  return { text: `Something went wrong while ${action}.`, details };
}
