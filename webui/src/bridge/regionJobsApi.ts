import type { BridgeClient } from "./client";

/** A keyframe of a time warp: a moment of the source and where it lands, in seconds. */
export interface WarpKeyframe {
  sourceSec: number;
  targetSec: number;
}

/** The reply of an invert or stretch: the region on its new clip and the one it replaced. */
export interface ProcessedRegion {
  region: Record<string, unknown>;
  clipId: string;
  filePath: string;
  durationSec?: number;
  previousRegion: Record<string, unknown>;
}

export interface RegionPeaks {
  leftMins: number[];
  leftMaxes: number[];
  rightMins?: number[];
  rightMaxes?: number[];
  startOffsetMs: number;
  durationMs: number;
  intervalMs: number;
  sampleRate: number;
  channelCount: number;
}

export interface RegionLevels {
  regionId: string;
  intervalMs: number;
  trackId?: string;
  error?: string;
  rmsDb?: number[];
  peakDb?: number[];
  integratedRmsDb?: number;
  maxPeakDb?: number;
  durationMs?: number;
}

/** The region jobs: each answers once its work is done (a refusal or a failure throws a
    `BridgeError` with the native text) and reports its course through "regionJobProgress"
    pushes under the page's job id. */
export function regionJobsApi(bridge: BridgeClient) {
  const call = <T = unknown>(method: string, params: Record<string, unknown>) => bridge.call<T>(method, params);

  return {
    invertPhase: (regionId: string, jobId: string) => call<ProcessedRegion | null>("regions.invertPhase", { regionId, jobId }),
    timeStretch: (regionId: string, jobId: string, stretchFactor: number, pitchSemitones: number, quality: "high" | "fast") =>
      call<ProcessedRegion | null>("regions.timeStretch", { regionId, jobId, stretchFactor, pitchSemitones, quality }),
    cancel: (jobId: string) => call<{ success: boolean; cancelled: boolean }>("regions.cancelJob", { jobId }),
    analyzeAudio: (regionId: string, type: "tempo" | "key" | "both") =>
      call<{ bpm?: number; keySignature?: { root: string; quality: string } } | null>("regions.analyzeAudio", { regionId, type }),
    waveformPeaks: (regionId: string, startOffsetMs: number, durationMs: number, targetPeakCount: number, outputPath: string) =>
      call<{ filePath: string } & Omit<RegionPeaks, "leftMins" | "leftMaxes">>("regions.getWaveformPeaks", {
        regionId, startOffsetMs, durationMs, targetPeakCount, outputPath,
      }),
    waveform: (regionId: string, jobId: string, outputPath: string, peakIntervalMs: number, channel: "mono" | "left" | "right") =>
      call<{ filePath: string; intervalMs: number; durationMs: number }>("regions.getWaveform", { regionId, jobId, outputPath, peakIntervalMs, channel }),
    loudness: (regionIds: string[], jobId: string, intervalMs = 250) =>
      call<{ success: boolean; regions: RegionLevels[] }>("regions.getLoudness", { regionIds, jobId, intervalMs }),
    exportAudio: (regionId: string, jobId: string, outputPath: string) =>
      call<{ filePath: string; durationSec: number }>("regions.exportAudio", { regionId, jobId, outputPath }),
    analyzeBeats: (filePath: string) => call<{ beatTimesSec: number[]; durationSec: number }>("tempo.analyzeBeats", { filePath }),
    renderTimeWarp: (filePath: string, outputFilePath: string, outputDurationSec: number, keyframes: WarpKeyframe[], pitchSemitones: number) =>
      call<{ filePath: string; durationSec: number }>("tempo.renderTimeWarp", { filePath, outputFilePath, outputDurationSec, keyframes, pitchSemitones }),
  };
}

export type RegionJobsApi = ReturnType<typeof regionJobsApi>;
