import type { Call, NoParams } from "../methods";

/** A track or bus as the native side reports it; the page reads the members it shows. */
export type TrackJson = Record<string, unknown>;

/** Where a track's audio goes: the master, a bus, or another track. */
export interface OutputRouting {
  type: string;
  targetId?: string;
}

/** A track index past every track: the native side adds the track at the end. */
const END_OF_LIST = 2147483647;

export interface TracksMethods {
  "tracks.getAll": { params: NoParams; result: TrackJson[] };
  "tracks.create": {
    params: { type: "audio" | "midi"; name: string; index: number; channelCount?: number };
    result: { id: number | string };
  };
  "tracks.delete": { params: { trackId: string }; result: { success: boolean; trackId: string } };
  "tracks.setName": { params: { trackId: string; name: string }; result: TrackJson };
  "tracks.setColor": { params: { trackId: string; color: string }; result: TrackJson };
  "tracks.setMute": { params: { trackId: string; muted: boolean }; result: TrackJson };
  "tracks.setSolo": { params: { trackId: string; soloed: boolean }; result: TrackJson };
  "tracks.setSoloSafe": { params: { trackId: string; soloSafe: boolean }; result: TrackJson };
  "tracks.setGain": { params: { trackId: string; gainDb: number }; result: TrackJson };
  "tracks.setPan": { params: { trackId: string; pan: number; channelIndex: number }; result: TrackJson };
  "tracks.reorder": { params: { trackId: string; newIndex: number }; result: unknown };
  "tracks.setOutputRouting": { params: { trackId: string; routing?: OutputRouting }; result: TrackJson };
  "tracks.setAutomationTrim": { params: { trackId: string; automationTrim: boolean }; result: TrackJson };
  "tracks.setRealTimeProperties": { params: { trackId: string; realTimeProperties: Record<string, unknown> }; result: TrackJson };
  "tracks.setArm": { params: { trackId: string; armed: boolean }; result: TrackJson };
  "tracks.setInputRouting": { params: { trackId: string; routing?: InputRouting }; result: TrackJson };
  "tracks.setInputMonitor": { params: { trackId: string; enabled: boolean }; result: TrackJson };
}

/** What a track records from (see recording/inputChoices.ts). */
export interface InputRouting {
  type: string;
  sourceId?: string;
}

/** The tracks of the live Edit. Track ids travel as the decimal text the native side reads;
    each change is followed by the "trackList" push (only when the list changed). */
export function tracksFamily(call: Call) {
  return {
    getAll: () => call("tracks.getAll"),
    /** A new track below the last one; mono unless `channelCount` is 2 or more. */
    create: (type: "audio" | "midi", name: string, channelCount?: number) =>
      call("tracks.create", { type, name, index: END_OF_LIST, ...(channelCount ? { channelCount } : {}) }),
    delete: (trackId: string) => call("tracks.delete", { trackId }),
    setName: (trackId: string, name: string) => call("tracks.setName", { trackId, name }),
    /** `color` is six hexadecimal digits without "#". */
    setColor: (trackId: string, color: string) => call("tracks.setColor", { trackId, color }),
    setMute: (trackId: string, muted: boolean) => call("tracks.setMute", { trackId, muted }),
    setSolo: (trackId: string, soloed: boolean) => call("tracks.setSolo", { trackId, soloed }),
    setSoloSafe: (trackId: string, soloSafe: boolean) => call("tracks.setSoloSafe", { trackId, soloSafe }),
    setGain: (trackId: string, gainDb: number) => call("tracks.setGain", { trackId, gainDb }),
    /** `channelIndex` -1 pans a mono track; 0 and 1 are a stereo track's left and right. */
    setPan: (trackId: string, pan: number, channelIndex = -1) => call("tracks.setPan", { trackId, pan, channelIndex }),
    reorder: (trackId: string, newIndex: number) => call("tracks.reorder", { trackId, newIndex }),
    /** No routing sends the track to the master. */
    setOutputRouting: (trackId: string, routing: OutputRouting | null) =>
      call("tracks.setOutputRouting", routing ? { trackId, routing } : { trackId }),
    setAutomationTrim: (trackId: string, automationTrim: boolean) => call("tracks.setAutomationTrim", { trackId, automationTrim }),
    setRealTimeProperties: (trackId: string, realTimeProperties: Record<string, unknown>) =>
      call("tracks.setRealTimeProperties", { trackId, realTimeProperties }),
    /** Refused with a sentence naming what to change (No Input, No Output, no audio input). */
    setArm: (trackId: string, armed: boolean) => call("tracks.setArm", { trackId, armed }),
    /** No routing: the session's input (an audio track) or the preferred MIDI input. */
    setInputRouting: (trackId: string, routing: InputRouting | null) =>
      call("tracks.setInputRouting", routing ? { trackId, routing } : { trackId }),
    setInputMonitor: (trackId: string, enabled: boolean) => call("tracks.setInputMonitor", { trackId, enabled }),
  };
}
