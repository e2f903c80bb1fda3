import type { BridgeClient } from "./client";
import { isObject } from "./errors";
import { fsFamily } from "./families/fs";
import { callOver } from "./methods";
import { writeFileAtomically } from "../session/atomicWrite";

/** What the page is told of the preview ("previewState"). */
export interface PreviewState {
  playing: boolean;
  currentTimeSec: number;
  durationSec: number;
  ended: boolean;
  buffering: boolean;
}

/** A running transfer's counts ("transferProgress"). */
export interface TransferProgress {
  progressId: string;
  direction: "download" | "upload";
  bytesMoved: number;
  totalBytes: number;
}

/** The answer of a download or an upload. */
export interface TransferResult {
  success: boolean;
  error?: string;
  detail?: string;
  reason?: string;
  size?: number;
}

/** One report of a live stream's audio ("liveStream"). */
export interface LiveStreamReport {
  streamId: string;
  receivedSec: number;
  peaksFrom: number;
  bucketSec: number;
  leftMin: number[];
  leftMax: number[];
  rightMin: number[];
  rightMax: number[];
  meta?: unknown;
}

/** The end of a live stream ("liveStreamDone"); its body is read from `bodyResource`. */
export interface LiveStreamDone {
  streamId: string;
  ok: boolean;
  status: number;
  bodyResource: unknown;
}

/** The stored sign-in ("auth.getStoredState"). */
export interface StoredSignIn {
  authenticated: boolean;
  userId?: string;
  email?: string;
  displayName?: string;
  refreshToken?: string;
  idToken?: string;
  tokenExpiresAt?: number;
  secretsUnavailable?: boolean;
  lastSignOutReason?: { code?: string; email?: string; at?: number };
}

/** What the browser sign-in hands back ("authCallback"). */
export type AuthCallback = { code: string; codeVerifier: string; redirectUri: string } | { error: string };

/** The update state ("updateState", "update.getState"). */
export interface UpdateState {
  status: "idle" | "checking" | "available" | "downloading" | "ready" | "error";
  currentVersion: string;
  availableVersion: string;
  releaseNotes: string;
  error: string;
  progress: number;
  installOnNextLaunch: boolean;
  /** The checked package while "ready". */
  packagePath: string;
  feedConfigured: boolean;
}

/** An entry of a folder listing ("fs.listDir"). */
export interface FolderEntry {
  name: string;
  path: string;
  isFile: boolean;
  isDirectory: boolean;
  size: number;
}

const num = (value: unknown, fallback = 0) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);
const text = (value: unknown) => (typeof value === "string" ? value : "");
const numbers = (value: unknown) => (Array.isArray(value) ? value.map((v) => num(v)) : []);

export function parsePreviewState(data: unknown): PreviewState | null {
  if (!isObject(data)) return null;
  return {
    playing: data.playing === true,
    currentTimeSec: num(data.currentTimeSec),
    durationSec: num(data.durationSec),
    ended: data.ended === true,
    buffering: data.buffering === true,
  };
}

export function parseTransferProgress(data: unknown): TransferProgress | null {
  if (!isObject(data) || typeof data.progressId !== "string") return null;
  return {
    progressId: data.progressId,
    direction: data.direction === "upload" ? "upload" : "download",
    bytesMoved: num(data.bytesMoved),
    totalBytes: num(data.totalBytes, -1),
  };
}

export function parseLiveStreamReport(data: unknown): LiveStreamReport | null {
  if (!isObject(data) || typeof data.streamId !== "string") return null;
  return {
    streamId: data.streamId,
    receivedSec: num(data.receivedSec),
    peaksFrom: num(data.peaksFrom),
    bucketSec: num(data.bucketSec, 0.05),
    leftMin: numbers(data.leftMin),
    leftMax: numbers(data.leftMax),
    rightMin: numbers(data.rightMin),
    rightMax: numbers(data.rightMax),
    ...("meta" in data ? { meta: data.meta } : {}),
  };
}

export function parseLiveStreamDone(data: unknown): LiveStreamDone | null {
  if (!isObject(data) || typeof data.streamId !== "string") return null;
  return { streamId: data.streamId, ok: data.ok === true, status: num(data.status), bodyResource: data.bodyResource };
}

export function parseAuthCallback(data: unknown): AuthCallback | null {
  if (!isObject(data)) return null;
  if (typeof data.error === "string") return { error: data.error };
  if (typeof data.code === "string" && typeof data.codeVerifier === "string" && typeof data.redirectUri === "string")
    return { code: data.code, codeVerifier: data.codeVerifier, redirectUri: data.redirectUri };
  return null;
}

export function parseStoredSignIn(data: unknown): StoredSignIn {
  if (!isObject(data) || data.authenticated !== true) {
    const reason = isObject(data) && isObject(data.lastSignOutReason) ? data.lastSignOutReason : null;
    return {
      authenticated: false,
      ...(reason ? { lastSignOutReason: { code: text(reason.code), email: text(reason.email), at: num(reason.at) } } : {}),
    };
  }
  return {
    authenticated: true,
    userId: text(data.userId),
    email: text(data.email),
    displayName: text(data.displayName),
    refreshToken: text(data.refreshToken),
    idToken: text(data.idToken),
    tokenExpiresAt: num(data.tokenExpiresAt),
    ...(data.secretsUnavailable === true ? { secretsUnavailable: true } : {}),
  };
}

const STATUSES = ["idle", "checking", "available", "downloading", "ready", "error"] as const;

export function parseUpdateState(data: unknown): UpdateState | null {
  if (!isObject(data) || !STATUSES.includes(data.status as UpdateState["status"])) return null;
  return {
    status: data.status as UpdateState["status"],
    currentVersion: text(data.currentVersion),
    availableVersion: text(data.availableVersion),
    releaseNotes: text(data.releaseNotes),
    error: text(data.error),
    progress: num(data.progress, -1),
    installOnNextLaunch: data.installOnNextLaunch === true,
    packagePath: text(data.packagePath),
    feedConfigured: data.feedConfigured === true,
  };
}

function parseEntries(value: unknown): FolderEntry[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).map((entry) => ({
    name: text(entry.name),
    path: text(entry.path),
    isFile: entry.isFile === true,
    isDirectory: entry.isDirectory === true,
    size: num(entry.size),
  }));
}

/** The commands of the online services and the files around them: folder listings,
    previews, live streams, transfers, sign-in and updates. */
export function onlineApi(bridge: BridgeClient) {
  const call = <T = unknown>(method: string, params: Record<string, unknown> = {}) => bridge.call<T>(method, params);
  const fs = fsFamily(callOver(bridge));

  return {
    files: {
      listDir: async (path: string) => parseEntries(await call("fs.listDir", { path })),
      home: () => call<{ path: string }>("fs.getAppDataDir"),
      sessionsDir: () => call<{ path: string }>("fs.getSessionsDir"),
      readFile: (path: string) => call<{ success: boolean; contents?: string; error?: string }>("fs.readFile", { path }),
      /** Replaces the file whole, or throws in the native side's words. */
      writeFileAtomic: (path: string, contents: string) => writeFileAtomically(fs, path, contents),
    },
    transfers: {
      download: (url: string, destPath: string, progressId: string) => call<TransferResult>("fs.downloadFile", { url, destPath, progressId }),
      upload: (localPath: string, url: string, contentType: string, progressId: string) =>
        call<TransferResult>("fs.uploadFile", { localPath, url, contentType, progressId }),
      cancel: (progressId: string) => call<boolean>("fs.cancelTransfer", { progressId }),
    },
    preview: {
      play: (filePath: string, startSec = 0) => call<{ started: boolean; error?: string }>("preview.play", { filePath, startSec }),
      pause: () => call("preview.pause"),
      resume: () => call("preview.resume"),
      seek: (sec: number) => call("preview.seek", { sec }),
      stop: () => call("preview.stop"),
    },
    liveStream: {
      play: (streamId: string, startSec = 0) => call<{ started: boolean; error?: string }>("liveStream.play", { streamId, startSec }),
      close: (streamId: string) => call("liveStream.close", { streamId }),
    },
    auth: {
      getStoredState: async () => parseStoredSignIn(await call("auth.getStoredState")),
      saveState: (state: Record<string, unknown>) =>
        call<{ success: boolean; error?: string; message?: string }>("auth.saveState", state),
      clearState: (reason: string, email = "") => call<{ success: boolean }>("auth.clearState", { reason, email }),
      startGoogleOAuth: (clientId: string) => call<{ started: boolean }>("auth.startGoogleOAuth", { clientId }),
    },
    update: {
      getState: async () => parseUpdateState(await call("update.getState")),
      check: () => call("update.check"),
      updateNow: () => call("update.updateNow"),
      updateOnNextLaunch: () => call("update.updateOnNextLaunch"),
      dismiss: () => call("update.dismiss"),
      copyDebugData: () => call("update.copyDebugData"),
    },
    app: {
      revealInFileManager: (path: string) => call("fs.revealInFinder", { path }),
    },
  };
}

export type OnlineApi = ReturnType<typeof onlineApi>;
