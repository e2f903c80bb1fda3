import type { BridgeClient } from "./client";
import { BridgeError, isObject } from "./errors";
import type { PushDispatcher } from "./pushes";

/** One file a bounce wrote. */
export interface RenderedFile {
  filePath: string;
  fileName: string;
  sampleRate: number;
  bitDepth: number;
  /** Seconds, when the reply says. */
  durationSec: number | null;
  fileSizeBytes: number;
  /** In the temporary render folder: saved elsewhere or discarded later. */
  temporary: boolean;
  /** The track a stem or a track's range belongs to. */
  trackName?: string;
}

/** A stem that could not be written. */
export interface FailedStem {
  trackId: string;
  name: string;
  error: string;
}

export interface BounceOutcome {
  files: RenderedFile[];
  failures: FailedStem[];
}

/** The stored-file loudness figures of "audio.analyzeFile". */
export interface FileLoudness {
  sha256: string;
  integratedLufs: number | null;
  truePeakDbtp: number | null;
  samplePeakDbfs: number | null;
  rmsDbfs: number | null;
  clippedSampleCount: number;
  durationSeconds: number;
  sampleRate: number;
  channels: number;
  bitDepth: number;
}

export interface MixParams {
  startTicks: number;
  endTicks: number;
  sampleRate: number;
  bitDepth: number;
  format: string;
  normalize: boolean;
  tailSeconds: number;
  outputDirectory: string;
}

export interface StemParams extends MixParams {
  includeTrackEffects: boolean;
  includeMasterEffects: boolean;
  bakeInAuxSends: boolean;
  targetTrackIds: string;
}

export interface TrackRangeParams {
  startTicks: number;
  endTicks: number;
  sampleRate: number;
  bitDepth: number;
  normalize: boolean;
  includeTrackEffects: boolean;
  includeMasterEffects: boolean;
  trackId: string;
}

const numberOr = <T>(value: unknown, fallback: T): number | T => (typeof value === "number" && Number.isFinite(value) ? value : fallback);
const text = (value: unknown) => (typeof value === "string" ? value : "");
const baseName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

/** The bounce replies answer a refusal or failure as {"success": false, "error": text}. */
function refusalOf(reply: unknown, method: string): BridgeError | null {
  if (!isObject(reply)) return new BridgeError("BAD_REPLY", `The reply to ${method} is not an object.`, method);
  if (reply.success === false) return new BridgeError("ERROR", text(reply.error) || "The bounce failed.", method);
  return null;
}

/** The file of a "bounce.mix" or "bounce.trackRegion" reply. */
export function renderedFileOf(reply: unknown, method: string, requested: { sampleRate: number; bitDepth: number }, temporary: boolean): RenderedFile {
  const refusal = refusalOf(reply, method);
  if (refusal) throw refusal;
  const r = reply as Record<string, unknown>;
  const filePath = text(r.filePath);
  if (filePath === "") throw new BridgeError("BAD_REPLY", `The reply to ${method} names no file.`, method);
  return {
    filePath,
    fileName: baseName(filePath),
    sampleRate: numberOr(r.sampleRate, requested.sampleRate),
    bitDepth: numberOr(r.bitDepth, requested.bitDepth),
    durationSec: numberOr(r.durationSec, null),
    fileSizeBytes: numberOr(r.fileSizeBytes, 0),
    temporary,
  };
}

/** The stems of a "bounce.tracks" reply: the written files and the tracks that failed. */
export function stemsOf(reply: unknown): BounceOutcome {
  const refusal = refusalOf(reply, "bounce.tracks");
  if (refusal) throw refusal;
  const r = reply as Record<string, unknown>;
  const sampleRate = numberOr(r.sampleRate, 44100);
  const bitDepth = numberOr(r.bitDepth, 24);
  const outcome: BounceOutcome = { files: [], failures: [] };
  for (const entry of Array.isArray(r.tracks) ? r.tracks : []) {
    if (!isObject(entry)) continue;
    const name = text(entry.name);
    if (entry.success === true && text(entry.filePath) !== "") {
      const filePath = text(entry.filePath);
      outcome.files.push({
        filePath,
        fileName: text(entry.fileName) || baseName(filePath),
        sampleRate,
        bitDepth,
        durationSec: numberOr(entry.durationSec, null),
        fileSizeBytes: numberOr(entry.fileSizeBytes, 0),
        temporary: false,
        trackName: name,
      });
    } else outcome.failures.push({ trackId: text(entry.trackId), name, error: text(entry.error) || "The stem could not be written." });
  }
  return outcome;
}

export function fileLoudnessOf(reply: unknown): FileLoudness {
  if (!isObject(reply)) throw new BridgeError("BAD_REPLY", "The loudness analysis gave no figures.", "audio.analyzeFile");
  if (typeof reply.error === "string") throw new BridgeError("ERROR", reply.error, "audio.analyzeFile");
  const level = (value: unknown) => numberOr(value, null);
  return {
    sha256: text(reply.sha256),
    integratedLufs: level(reply.integratedLufs),
    truePeakDbtp: level(reply.truePeakDbtp),
    samplePeakDbfs: level(reply.samplePeakDbfs),
    rmsDbfs: level(reply.rmsDbfs),
    clippedSampleCount: numberOr(reply.clippedSampleCount, 0),
    durationSeconds: numberOr(reply.durationSeconds, 0),
    sampleRate: numberOr(reply.sampleRate, 0),
    channels: numberOr(reply.channels, 0),
    bitDepth: numberOr(reply.bitDepth, 0),
  };
}

/** The next push of `event` whose data `accept` takes (`promise` settles with it), and
    the way to stop waiting for it. */
export function nextPush<T>(pushes: PushDispatcher, event: string, accept: (data: unknown) => T | undefined): { promise: Promise<T>; stop: () => void } {
  let stop = () => {};
  const promise = new Promise<T>((resolve) => {
    const off = pushes.on(event, (data) => {
      const taken = accept(data);
      if (taken === undefined) return;
      off();
      resolve(taken);
    });
    stop = off;
  });
  return { promise, stop };
}

/** Sends a request whose answer comes as a push; the push is awaited only once the
    request was taken. */
async function answeredByPush<T>(send: () => Promise<unknown>, push: { promise: Promise<T>; stop: () => void }): Promise<T> {
  try {
    await send();
  } catch (error) {
    push.stop();
    throw error;
  }
  return push.promise;
}

let saveRequests = 0;

/** Bouncing and what is done with the files afterwards: saving a temporary render
    elsewhere, deleting it, showing it in the file manager, measuring its loudness, and
    choosing the folder a bounce writes to. */
export function bounceApi(bridge: BridgeClient, pushes: PushDispatcher) {
  return {
    mix: async (params: MixParams, temporary: boolean) => renderedFileOf(await bridge.call("bounce.mix", { ...params }), "bounce.mix", params, temporary),
    stems: async (params: StemParams) => stemsOf(await bridge.call("bounce.tracks", { ...params })),
    trackRange: async (params: TrackRangeParams) =>
      renderedFileOf(await bridge.call("bounce.trackRegion", { ...params }), "bounce.trackRegion", params, true),
    /** Stops the running bounce; true once its render has stopped, false when it is still stopping. */
    cancel: async () => {
      const reply = await bridge.call("bounce.cancel");
      return isObject(reply) && reply.stopped === true;
    },
    /** Before another session replaces this one: stops any bounce and waits for its render to
        end; a render that does not stop in time is an error the user is shown. */
    prepareReplacement: () => bridge.call("session.prepareReplacement"),
    deleteRender: (filePath: string) => bridge.call("bounce.deleteRender", { filePath }),
    reveal: (path: string) => bridge.call("fs.revealInFinder", { path }),
    analyse: async (filePath: string, expectedSha256 = "") => fileLoudnessOf(await bridge.call("audio.analyzeFile", { filePath, expectedSha256 })),
    /** Asks for a folder; null when the user cancelled. */
    chooseFolder: (): Promise<string | null> =>
      answeredByPush(
        () => bridge.call("fs.chooseDirectory"),
        nextPush(pushes, "directoryChosen", (data) => (isObject(data) ? (typeof data.path === "string" && data.path !== "" ? data.path : null) : undefined)),
      ),
    /** Copies `sourcePath` where the user says; null when the user cancelled. */
    saveCopyAs: async (sourcePath: string, filename: string): Promise<{ path: string; sha256: string } | null> => {
      const saveRequestId = `bounce-save-${++saveRequests}`;
      const saved = nextPush(pushes, "fileSaved", (data) => {
        if (!isObject(data) || data.saveRequestId !== saveRequestId) return undefined;
        if (data.cancelled === true) return { cancelled: true as const };
        return { cancelled: false as const, success: data.success === true, path: text(data.path), sha256: text(data.sha256) };
      });
      const outcome = await answeredByPush(() => bridge.call("fs.saveFileDialog", { sourcePath, filename, saveRequestId }), saved);
      if (outcome.cancelled) return null;
      if (!outcome.success) throw new BridgeError("IO", `Could not save ${filename}.`, "fs.saveFileDialog");
      return { path: outcome.path, sha256: outcome.sha256 };
    },
  };
}

export type BounceApi = ReturnType<typeof bounceApi>;

/** The address the page plays a WAV file of the private folders from. */
export function localAudioUrl(resourceRoot: string, path: string): string {
  return `${resourceRoot}quillmoor/localaudio/${encodeURIComponent(path)}`;
}
