import type { Region } from "../../state/types";
import type { Call, NoParams } from "../methods";

/** A region as the native side reports it after a change. */
export type RegionJson = Record<string, unknown>;

/** A move of one region along its own track. */
export interface RegionMove {
  regionId: string;
  startTicks: number;
  endTicks: number;
}

/** What both kinds of region are made from; what is left out takes the native default. */
interface RegionCommon {
  regionId?: string;
  trackId?: string;
  color?: string;
  startTicks?: number;
  endTicks?: number;
  clipStartOffsetTicks?: number;
  loopEnabled?: boolean;
  loopLengthTicks?: number;
  loopLengthMillis?: number;
  muted?: boolean;
}

/** An audio region playing (part of) a clip file. */
export interface AudioRegionParams extends RegionCommon {
  clipId?: string;
  clipDurationMillis?: number;
  clipGain?: number;
  fadeInMs?: number;
  fadeOutMs?: number;
  crossfadeInMs?: number;
}

/** A MIDI region and its content as a session document keeps it. */
export interface MidiRegionParams extends RegionCommon {
  linkGroupId?: string;
  midiNotes?: unknown[];
  midiControllers?: unknown;
  midiTakes?: unknown;
  activeMidiTake?: number;
  realTimeProperties?: unknown;
  omitMidiContentInResult?: boolean;
}

/** One region of "regions.createBatch": made as "regions.create" ("audio") or
    "regions.createMidi" ("midi") would make it. */
export type BatchRegion = ({ kind: "audio" } & AudioRegionParams) | ({ kind: "midi" } & MidiRegionParams);

/** The answer of "regions.createBatch": how many were made, and each refusal with the
    region's place in the batch. */
export interface RegionBatchAnswer {
  success: boolean;
  created: number;
  refused: { index: number; regionId: string; error: { code: string; message: string } }[];
}

export interface RegionsMethods {
  "regions.getAll": { params: NoParams; result: Region[] };
  "regions.getCount": { params: NoParams; result: { count: number } };
  "regions.resyncList": { params: NoParams; result: unknown };
  "regions.create": { params: AudioRegionParams; result: RegionJson };
  "regions.createMidi": { params: MidiRegionParams; result: RegionJson };
  "regions.createBatch": { params: { regions: BatchRegion[] }; result: RegionBatchAnswer };
  "regions.moveBatch": { params: { moves: RegionMove[] }; result: unknown };
  "regions.transfer": { params: { regionId: string; newTrackId: string; startTicks: number; endTicks: number }; result: RegionJson };
  "regions.move": { params: { regionId: string; startTicks: number; endTicks: number; clipStartOffsetMillis?: number }; result: RegionJson };
  "regions.split": { params: { regionId: string; splitTicks: number }; result: unknown };
  "regions.delete": { params: { regionId: string }; result: unknown };
  "regions.setFade": { params: { regionId: string; fadeInMs: number; fadeOutMs: number }; result: RegionJson };
  "regions.setCrossfade": { params: { regionId: string; crossfadeMs: number }; result: RegionJson };
  "regions.setGain": { params: { regionId: string; gainDb: number }; result: RegionJson };
  "regions.setMute": { params: { regionId: string; muted: boolean }; result: RegionJson };
  "regions.setLoop": { params: { regionId: string; loopEnabled: boolean }; result: RegionJson };
  "regions.setPlaybackMidi": { params: { ops: unknown[] }; result: unknown };
  "regions.setColor": { params: { regionId: string; color: string }; result: RegionJson };
  "regions.setClipId": { params: { regionId: string; clipId: string }; result: RegionJson };
}

/** Regions on the tracks. Each edit pushes the region list ("regionListV2") before it
    answers; a time no region can have is refused and changes nothing. */
export function regionsFamily(call: Call) {
  return {
    getAll: () => call("regions.getAll"),
    getCount: () => call("regions.getCount"),
    /** Asks for the whole list again as a push (after a gap in the deltas). */
    resyncList: () => call("regions.resyncList"),
    create: (params: AudioRegionParams) => call("regions.create", params),
    createMidi: (params: MidiRegionParams) => call("regions.createMidi", params),
    /** Many regions in one request (a session's restore); the list is pushed once. */
    createBatch: (regions: BatchRegion[]) => call("regions.createBatch", { regions }),
    moveBatch: (moves: RegionMove[]) => call("regions.moveBatch", { moves }),
    transfer: (regionId: string, newTrackId: string, startTicks: number, endTicks: number) =>
      call("regions.transfer", { regionId, newTrackId, startTicks, endTicks }),
    /** Moves or trims one region; the source offset is given in ms for audio, null keeps it. */
    move: (regionId: string, startTicks: number, endTicks: number, clipStartOffsetMillis: number | null) =>
      call("regions.move", { regionId, startTicks, endTicks, ...(clipStartOffsetMillis === null ? {} : { clipStartOffsetMillis }) }),
    split: (regionId: string, splitTicks: number) => call("regions.split", { regionId, splitTicks }),
    delete: (regionId: string) => call("regions.delete", { regionId }),
    /** -1 keeps a fade as it is. */
    setFade: (regionId: string, fadeInMs: number, fadeOutMs: number) => call("regions.setFade", { regionId, fadeInMs, fadeOutMs }),
    setCrossfade: (regionId: string, crossfadeMs: number) => call("regions.setCrossfade", { regionId, crossfadeMs }),
    setGain: (regionId: string, gainDb: number) => call("regions.setGain", { regionId, gainDb }),
    setMute: (regionId: string, muted: boolean) => call("regions.setMute", { regionId, muted }),
    setLoop: (regionId: string, loopEnabled: boolean) => call("regions.setLoop", { regionId, loopEnabled }),
    /** Replaces (or with {"clear": true} gives back) what MIDI regions play, without
        changing their stored notes; playback MIDI is never saved. */
    setPlaybackMidi: (ops: unknown[]) => call("regions.setPlaybackMidi", { ops }),
    /** A colour as "RRGGBB"; "none" gives the region back its track's colour. */
    setColor: (regionId: string, color: string) => call("regions.setColor", { regionId, color }),
    /** Points the region at another clip (a located file imported again). */
    setClipId: (regionId: string, clipId: string) => call("regions.setClipId", { regionId, clipId }),
  };
}
