import type { BridgeClient } from "./client";
import { fetchTextOverProvider } from "./snapshots";

type Params = Record<string, unknown>;

/** A track index past every track: the native side adds the track at the end. */
const END_OF_LIST = 2147483647;

export interface ImportedClip {
  success: boolean;
  id: string;
  url: string;
  durationSec: number;
  sampleRate: number;
  channels: number;
  error?: string;
}

export interface ChosenFiles {
  files: { path: string; name: string }[];
  cancelled?: boolean;
}

export interface ClipEntry {
  id: string;
  url: string;
}

export interface RegionMove {
  regionId: string;
  startTicks: number;
  endTicks: number;
}

/** The commands of the arrange view and of import: track headers, regions, markers, clip
    files and their waveform peaks. Track ids travel as the decimal text the native side
    reads; every reply that changes a list is followed by the list's push. */
export function arrangeApi(bridge: BridgeClient) {
  const call = <T = unknown>(method: string, params: Params = {}) => bridge.call<T>(method, params);

  return {
    tracks: {
      /** A new track, added below the last one; mono unless `channelCount` is 2 or more. */
      create: (type: "audio" | "midi", name: string, channelCount?: number) =>
        call<{ id: number | string }>("tracks.create", { type, name, index: END_OF_LIST, ...(channelCount ? { channelCount } : {}) }),
      delete: (trackId: string) => call<{ success: boolean }>("tracks.delete", { trackId }),
      setName: (trackId: string, name: string) => call("tracks.setName", { trackId, name }),
      setColor: (trackId: string, color: string) => call("tracks.setColor", { trackId, color }),
      setMute: (trackId: string, muted: boolean) => call("tracks.setMute", { trackId, muted }),
      setSolo: (trackId: string, soloed: boolean) => call("tracks.setSolo", { trackId, soloed }),
      setGain: (trackId: string, gainDb: number) => call("tracks.setGain", { trackId, gainDb }),
      setPan: (trackId: string, pan: number) => call("tracks.setPan", { trackId, pan, channelIndex: -1 }),
      reorder: (trackId: string, newIndex: number) => call("tracks.reorder", { trackId, newIndex }),
      getAll: () => call<unknown[]>("tracks.getAll"),
    },
    buses: {
      create: (name: string) => call("buses.create", { name }),
      delete: (trackId: string) => call("buses.delete", { trackId }),
    },
    regions: {
      create: (params: Params) => call("regions.create", params),
      moveBatch: (moves: RegionMove[]) => call("regions.moveBatch", { moves }),
      transfer: (regionId: string, newTrackId: string, startTicks: number, endTicks: number) =>
        call("regions.transfer", { regionId, newTrackId, startTicks, endTicks }),
      /** Moves or trims one region; the source offset is given in ms for audio, left out to keep it. */
      move: (regionId: string, startTicks: number, endTicks: number, clipStartOffsetMillis: number | null) =>
        call("regions.move", {
          regionId,
          startTicks,
          endTicks,
          ...(clipStartOffsetMillis === null ? {} : { clipStartOffsetMillis }),
        }),
      split: (regionId: string, splitTicks: number) => call("regions.split", { regionId, splitTicks }),
      delete: (regionId: string) => call("regions.delete", { regionId }),
      setFade: (regionId: string, fadeInMs: number, fadeOutMs: number) => call("regions.setFade", { regionId, fadeInMs, fadeOutMs }),
      setCrossfade: (regionId: string, crossfadeMs: number) => call("regions.setCrossfade", { regionId, crossfadeMs }),
      setGain: (regionId: string, gainDb: number) => call("regions.setGain", { regionId, gainDb }),
      setMute: (regionId: string, muted: boolean) => call("regions.setMute", { regionId, muted }),
      setLoop: (regionId: string, loopEnabled: boolean) => call("regions.setLoop", { regionId, loopEnabled }),
      resyncList: () => call("regions.resyncList"),
    },
    markers: {
      add: (name: string, positionTicks: number) => call("markers.add", { name, positionTicks }),
      rename: (markerId: string, name: string) => call("markers.update", { markerId, name }),
      move: (markerId: string, positionTicks: number) => call("markers.update", { markerId, positionTicks }),
      delete: (markerId: string) => call("markers.delete", { markerId }),
    },
    clips: {
      /** Registers an audio file under `clipId`, the id regions name it by. */
      import: (filePath: string, clipId: string) => call<ImportedClip>("clips.import", { filePath, clipId }),
      getAll: () => call<ClipEntry[]>("clips.getAll"),
    },
    peaks: {
      write: (filePath: string, outputPath: string) =>
        call<{ success: boolean; path?: string; error?: string }>("audio.writePeaksFile", { filePath, outputPath, peakIntervalMs: 20 }),
      /** The text of a peaks file the resource provider serves from the program's own folders. */
      read: async (path: string): Promise<unknown> =>
        JSON.parse(await fetchTextOverProvider(`${bridge.resourceRoot}quillmoor/localjson/${encodeURIComponent(path)}`)),
    },
    fs: {
      chooseAudioFiles: (startPath = "") => call<ChosenFiles>("fs.chooseAudioFiles", { startPath }),
      getAppDataDir: () => call<{ path: string }>("fs.getAppDataDir"),
    },
  };
}

export type ArrangeApi = ReturnType<typeof arrangeApi>;
