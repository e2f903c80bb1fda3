import type { BridgeClient } from "./client";
import { BridgeError, isObject } from "./errors";
import type { PushDispatcher } from "./pushes";
import { fileLoudnessOf, type FileLoudness } from "./bounceApi";

/** The master's id in the measurement calls. */
export const MASTER_TRACK_ID = "999";

/** A track's level curves: one unweighted RMS and one peak level per point, dBFS
    (silence reads -100). */
export interface TrackLevels {
  trackId: string;
  intervalMs: number;
  rmsDb: number[];
  peakDb: number[];
  integratedRmsDb: number;
  maxPeakDb: number;
  clippedSampleCount: number;
  /** The master only: the stored-file loudness of the rendered mix. */
  mastering: FileLoudness | null;
}

export interface TrackError {
  trackId: string;
  error: string;
}

export interface LoudnessMeasurement {
  intervalMs: number;
  startSeconds: number;
  endSeconds: number;
  tracks: (TrackLevels | TrackError)[];
}

export interface NamedBandShare {
  band: string;
  lowHz: number;
  highHz: number;
  levelDb: number;
  sharePct: number;
  burstDb: number | null;
}

export interface Resonance {
  frequencyHz: number;
  levelDb: number;
  prominenceDb: number;
  q: number;
  persistencePct: number;
}

export interface TrackSpectrum {
  trackId: string;
  rmsDb: number;
  samplePeakDb: number;
  crestDb: number;
  clippedSampleCount: number;
  bands: NamedBandShare[];
  thirdOctave: { centerHz: number; levelDb: number }[];
  centroidHz: number | null;
  flatness: number | null;
  topEndHz: number | null;
  peaks: Resonance[];
  stereo: { correlation: number | null; lowEndCorrelation: number | null; lowEndSideToMidDb: number | null };
  tail: { lastLoudSeconds: number | null; toMinus60Seconds: number | null };
}

export interface MaskingPair {
  trackIdA: string;
  trackIdB: string;
  overlapScore: number | null;
  quieterCoveredPct: number | null;
  bands: { centerHz: number; overlapPct: number; levelDbA: number; levelDbB: number }[];
}

export interface SpectrumMeasurement {
  startSeconds: number;
  endSeconds: number;
  tracks: (TrackSpectrum | TrackError)[];
  masking: MaskingPair[];
}

export interface ListeningCapture {
  filePath: string;
  sha256: string;
  trackId: string;
  startSeconds: number;
  endSeconds: number;
  sampleRate: number;
  frameCount: number;
  signalPoint: string;
}

const num = (value: unknown, fallback = 0) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);
const numOrNull = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : null);
const text = (value: unknown) => (typeof value === "string" ? value : typeof value === "number" ? String(value) : "");
const numbers = (value: unknown) => (Array.isArray(value) ? value.map((v) => num(v, -100)) : []);
const objects = (value: unknown) => (Array.isArray(value) ? value.filter(isObject) : []);

export function isTrackError(track: { trackId: string } & object): track is TrackError {
  return "error" in track;
}

function measurementObject(reply: unknown, method: string): Record<string, unknown> {
  if (!isObject(reply) || reply.success !== true) throw new BridgeError("BAD_REPLY", `The reply to ${method} holds no measurement.`, method);
  return reply;
}

export function loudnessMeasurementOf(reply: unknown): LoudnessMeasurement {
  const r = measurementObject(reply, "metering.measureTrackLoudness");
  return {
    intervalMs: num(r.intervalMs, 100),
    startSeconds: num(r.startSeconds),
    endSeconds: num(r.endSeconds),
    tracks: objects(r.tracks).map((t): TrackLevels | TrackError =>
      typeof t.error === "string"
        ? { trackId: text(t.trackId), error: t.error }
        : {
            trackId: text(t.trackId),
            intervalMs: num(t.intervalMs, num(r.intervalMs, 100)),
            rmsDb: numbers(t.rmsDb),
            peakDb: numbers(t.peakDb),
            integratedRmsDb: num(t.integratedRmsDb, -100),
            maxPeakDb: num(t.maxPeakDb, -100),
            clippedSampleCount: num(t.clippedSampleCount),
            mastering: isObject(t.mastering) ? masteringOf(t.mastering) : null,
          },
    ),
  };
}

/** The master's figures, or null when its analysis failed. */
function masteringOf(value: Record<string, unknown>): FileLoudness | null {
  try {
    return fileLoudnessOf(value);
  } catch {
    return null;
  }
}

export function spectrumMeasurementOf(reply: unknown): SpectrumMeasurement {
  const r = measurementObject(reply, "metering.measureTrackSpectrum");
  return {
    startSeconds: num(r.startSeconds),
    endSeconds: num(r.endSeconds),
    tracks: objects(r.tracks).map((t): TrackSpectrum | TrackError => {
      if (typeof t.error === "string") return { trackId: text(t.trackId), error: t.error };
      const stereo = isObject(t.stereo) ? t.stereo : {};
      const tail = isObject(t.tail) ? t.tail : {};
      return {
        trackId: text(t.trackId),
        rmsDb: num(t.rmsDb, -120),
        samplePeakDb: num(t.samplePeakDb, -120),
        crestDb: num(t.crestDb),
        clippedSampleCount: num(t.clippedSampleCount),
        bands: objects(t.bands).map((b) => ({
          band: text(b.band),
          lowHz: num(b.lowHz),
          highHz: num(b.highHz),
          levelDb: num(b.levelDb, -120),
          sharePct: num(b.sharePct),
          burstDb: numOrNull(b.burstDb),
        })),
        thirdOctave: objects(t.thirdOctave).map((b) => ({ centerHz: num(b.centerHz), levelDb: num(b.levelDb, -120) })),
        centroidHz: numOrNull(t.centroidHz),
        flatness: numOrNull(t.flatness),
        topEndHz: numOrNull(t.topEndHz),
        peaks: objects(t.peaks).map((p) => ({
          frequencyHz: num(p.frequencyHz),
          levelDb: num(p.levelDb, -120),
          prominenceDb: num(p.prominenceDb),
          q: num(p.q),
          persistencePct: num(p.persistencePct),
        })),
        stereo: {
          correlation: numOrNull(stereo.correlation),
          lowEndCorrelation: numOrNull(stereo.lowEndCorrelation),
          lowEndSideToMidDb: numOrNull(stereo.lowEndSideToMidDb),
        },
        tail: { lastLoudSeconds: numOrNull(tail.lastLoudSeconds), toMinus60Seconds: numOrNull(tail.toMinus60Seconds) },
      };
    }),
    masking: objects(r.masking).map((m) => ({
      trackIdA: text(m.trackIdA),
      trackIdB: text(m.trackIdB),
      overlapScore: numOrNull(m.overlapScore),
      quieterCoveredPct: numOrNull(m.quieterCoveredPct),
      bands: objects(m.bands).map((b) => ({ centerHz: num(b.centerHz), overlapPct: num(b.overlapPct), levelDbA: num(b.levelDbA, -120), levelDbB: num(b.levelDbB, -120) })),
    })),
  };
}

export function listeningCaptureOf(reply: unknown): ListeningCapture {
  if (!isObject(reply) || reply.success !== true || typeof reply.filePath !== "string")
    throw new BridgeError("BAD_REPLY", "The listening capture gave no file.", "audio.captureListening");
  return {
    filePath: reply.filePath,
    sha256: text(reply.sha256),
    trackId: text(reply.trackId),
    startSeconds: num(reply.startSeconds),
    endSeconds: num(reply.endSeconds),
    sampleRate: num(reply.sampleRate),
    frameCount: num(reply.frameCount),
    signalPoint: text(reply.signalPoint),
  };
}

export interface MeasureRange {
  trackIds: string[];
  startTicks: number;
  endTicks: number;
}

let progressTokens = 0;

/** Measurements of the session's tracks, rendered offline from a copy while the session
    plays on; `onProgress` hears the rendered fraction (0 to 1). `cancel` stops the running
    one, whose own call then fails with "Loudness measurement cancelled". */
export function measurementApi(bridge: BridgeClient, pushes: PushDispatcher) {
  const withProgress = async <T>(method: string, params: Record<string, unknown>, onProgress: (fraction: number) => void, parse: (reply: unknown) => T) => {
    const progressToken = `measure-${++progressTokens}`;
    const off = pushes.on("loudnessProgress", (data) => {
      if (isObject(data) && data.token === progressToken && typeof data.fraction === "number") onProgress(data.fraction);
    });
    try {
      return parse(await bridge.call(method, { ...params, progressToken }));
    } finally {
      off();
    }
  };

  return {
    loudness: (range: MeasureRange, onProgress: (fraction: number) => void) =>
      withProgress("metering.measureTrackLoudness", { ...range }, onProgress, loudnessMeasurementOf),
    spectrum: (range: MeasureRange, onProgress: (fraction: number) => void) =>
      withProgress("metering.measureTrackSpectrum", { ...range }, onProgress, spectrumMeasurementOf),
    listen: async (trackId: string, startTicks: number, endTicks: number) =>
      listeningCaptureOf(await bridge.call("audio.captureListening", { trackId, startTicks, endTicks })),
    /** True when a measurement was still owed an answer. */
    cancel: async () => {
      const reply = await bridge.call("metering.cancelMeasurement");
      return isObject(reply) && reply.cancelled === true;
    },
  };
}

export type MeasurementApi = ReturnType<typeof measurementApi>;
