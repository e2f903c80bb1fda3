import type { AppContext } from "../app/context";
import { isObject } from "../bridge/errors";
import { midiApi, type PlaybackOperation } from "../bridge/midiApi";
import { controllersOf, notesOf } from "./model";
import { isNeutral, playbackOperation, realTimePropertiesOf, realTimePropertiesToBridge, type RealTimeProperties } from "./realtime";

/** The playback operation of a region object of the native list (or of a saved session):
    its processed notes, or a clear; null for a region that is not MIDI. */
export function playbackOperationOf(region: unknown): PlaybackOperation | null {
  if (!isObject(region) || typeof region.id !== "string" || !Array.isArray(region.midiNotes)) return null;
  return playbackOperation(region.id, notesOf(region.midiNotes), controllersOf(region.midiControllers), realTimePropertiesOf(region.realTimeProperties));
}

/** The playback operations a session's regions need after they were made again: only
    regions whose properties change something (playback MIDI is never saved). */
export function playbackOperationsToRestore(regions: readonly unknown[]): PlaybackOperation[] {
  return regions.flatMap((region) => {
    if (!isObject(region) || isNeutral(realTimePropertiesOf(region.realTimeProperties))) return [];
    const op = playbackOperationOf(region);
    return op ? [op] : [];
  });
}

/** Stores a MIDI region's real-time properties and gives it the playback MIDI they make. */
export async function setRegionRealTimeProperties(context: AppContext, regionId: string, properties: RealTimeProperties): Promise<void> {
  const api = midiApi(context.bridge);
  const reply = await api.setRealTimeProperties(regionId, realTimePropertiesToBridge(properties));
  const op = playbackOperationOf(reply);
  if (op) await api.setPlaybackMidi([op]);
}
