import type { RegionView, TrackRow } from "./model";

/** Small fixtures for the arrange view's tests. */
export function row(id: string, extra: Partial<TrackRow> = {}): TrackRow {
  return { id, name: `Track ${id}`, type: "audio", isBus: false, color: null, isMuted: false, isSoloed: false, isArmed: false, inputMonitor: false, inputRouting: null, inputUsing: null, recordEnableRefusal: null, faderGain: 0, pan: 0,
    channelCount: 1, channelPans: [0], automationMode: "read", automationLanes: [], timeBase: "linear", ...extra };
}

export function audioRegion(id: string, trackId: string, startTicks: number, endTicks: number, extra: Partial<RegionView> = {}): RegionView {
  return {
    id, trackId, startTicks, endTicks, startMillis: 0, endMillis: 0, offsetMillis: 0, offsetTicks: 0, clipDurationMillis: null, clipId: "clip-1",
    peaksFile: null, color: null, muted: false, audioMissing: false, loopEnabled: false, loopLengthMillis: null, clipGainDb: 0,
    fadeInMillis: 0, fadeOutMillis: 0, crossfadeInMillis: 0, adjacentLeftId: null, notes: null, takeCount: 0, activeTake: 0, recording: false, ...extra,
  };
}
