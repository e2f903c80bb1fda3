import type { Call, NoParams } from "../methods";

/** A folder the native side names: {"path"}. */
export interface FolderReply {
  path: string;
}

/** An answer of the file service: {"success"} with the operation's values, or
    {"success": false, "error"}. */
export type FileReply = { success?: boolean; error?: unknown; [value: string]: unknown };

export interface ChosenFiles {
  files: { path: string; name: string }[];
  cancelled?: boolean;
}

export interface FsMethods {
  "fs.getSessionsDir": { params: NoParams; result: FolderReply };
  "fs.getAppDataDir": { params: NoParams; result: FolderReply };
  "fs.getAppSupportDir": { params: NoParams; result: FolderReply };
  "fs.listDir": { params: { path: string }; result: unknown };
  "fs.readFile": { params: { path: string }; result: FileReply };
  "fs.fileExists": { params: { path: string }; result: FileReply };
  "fs.ensureDir": { params: { path: string }; result: FileReply };
  "fs.writeFileAtomic": { params: { path: string; contents: string; sha256: string }; result: FileReply };
  "fs.beginAtomicWrite": { params: { path: string; expectedBytes: number; sha256: string }; result: FileReply };
  "fs.appendAtomicWriteChunk": { params: { writeId: string; offset: number; base64: string }; result: FileReply };
  "fs.commitAtomicWrite": { params: { writeId: string }; result: FileReply };
  "fs.abortAtomicWrite": { params: { writeId: string }; result: FileReply };
  "fs.chooseAudioFiles": { params: { startPath: string }; result: ChosenFiles };
  "fs.chooseProjectFile": { params: { startPath: string }; result: unknown };
}

/** The file service: the program's folders, reading and listing, the atomic writes (the
    native side checks each write's SHA-256 before it replaces a file) and the file
    choosers. Writes go only to the folders the page may write. */
export function fsFamily(call: Call) {
  return {
    getSessionsDir: () => call("fs.getSessionsDir"),
    getAppDataDir: () => call("fs.getAppDataDir"),
    getAppSupportDir: () => call("fs.getAppSupportDir"),
    listDir: (path: string) => call("fs.listDir", { path }),
    readFile: (path: string) => call("fs.readFile", { path }),
    fileExists: (path: string) => call("fs.fileExists", { path }),
    ensureDir: (path: string) => call("fs.ensureDir", { path }),
    writeFileAtomic: (path: string, contents: string, sha256: string) => call("fs.writeFileAtomic", { path, contents, sha256 }),
    beginAtomicWrite: (path: string, expectedBytes: number, sha256: string) => call("fs.beginAtomicWrite", { path, expectedBytes, sha256 }),
    appendAtomicWriteChunk: (writeId: string, offset: number, base64: string) => call("fs.appendAtomicWriteChunk", { writeId, offset, base64 }),
    commitAtomicWrite: (writeId: string) => call("fs.commitAtomicWrite", { writeId }),
    abortAtomicWrite: (writeId: string) => call("fs.abortAtomicWrite", { writeId }),
    /** The native file chooser for audio files; answers the files chosen. */
    chooseAudioFiles: (startPath = "") => call("fs.chooseAudioFiles", { startPath }),
    /** The native chooser for a session document; the choice arrives as "projectPathChosen". */
    chooseProjectFile: (startPath: string) => call("fs.chooseProjectFile", { startPath }),
  };
}

export type FsFamily = ReturnType<typeof fsFamily>;
