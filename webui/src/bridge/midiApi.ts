import type { BridgeClient } from "./client";

/** The MIDI region edits by the editor's names for them. */
export const MIDI_EDIT_METHODS = {
  upsertNotes: "regions.upsertMidiNotes",
  deleteNotes: "regions.deleteMidiNotes",
  setNotes: "regions.setMidiNotes",
  setControllers: "regions.setMidiControllers",
  selectTake: "regions.selectMidiTake",
} as const;

export type MidiEditOp = keyof typeof MIDI_EDIT_METHODS;

/** One "regions.setPlaybackMidi" operation. */
export type PlaybackOperation =
  | { regionId: string; clear: true }
  | { regionId: string; midiNotes: Record<string, unknown>[]; midiControllers: Record<string, unknown>[] };

/** What "regions.createMidi" takes: times in timeline ticks, content in the region JSON's
    own shapes (content ticks). */
export interface NewMidiRegion {
  regionId: string;
  trackId: string;
  startTicks: number;
  endTicks: number;
  midiNotes?: Record<string, unknown>[];
  midiControllers?: Record<string, unknown>[];
  color?: string;
  omitMidiContentInResult?: boolean;
}

/** The MIDI commands of the editor, the import and the region inspector, with the native
    side's parameter names. Each region edit answers the region's JSON (read back from its
    snapshot); a refusal throws a BridgeError with the native message. Large requests go
    through request files by themselves (the client does it). */
export function midiApi(bridge: BridgeClient) {
  const call = <T = unknown>(method: string, params: Record<string, unknown>) => bridge.call<T>(method, params);

  return {
    /** One edit of a region: its JSON afterwards. */
    edit: (op: MidiEditOp, regionId: string, payload: Record<string, unknown>) => call<unknown>(MIDI_EDIT_METHODS[op], { ...payload, regionId }),
    createMidi: (region: NewMidiRegion) => call<unknown>("regions.createMidi", { ...region }),
    setNotes: (regionId: string, midiNotes: Record<string, unknown>[]) => call<unknown>("regions.setMidiNotes", { regionId, midiNotes }),
    upsertNotes: (regionId: string, midiNotes: Record<string, unknown>[]) => call<unknown>("regions.upsertMidiNotes", { regionId, midiNotes }),
    appendNotes: (regionId: string, midiNotes: Record<string, unknown>[]) => call<unknown>("regions.appendMidiNotes", { regionId, midiNotes }),
    deleteNotes: (regionId: string, noteKeys: { id: string }[]) => call<unknown>("regions.deleteMidiNotes", { regionId, noteKeys }),
    setControllers: (regionId: string, midiControllers: Record<string, unknown>[]) =>
      call<unknown>("regions.setMidiControllers", { regionId, midiControllers }),
    selectTake: (regionId: string, takeIndex: number) => call<unknown>("regions.selectMidiTake", { regionId, takeIndex }),
    setRealTimeProperties: (regionId: string, realTimeProperties: Record<string, unknown> | null) =>
      call<unknown>("regions.setRealTimeProperties", { regionId, realTimeProperties }),
    setPlaybackMidi: (ops: PlaybackOperation[]) => call<{ success: boolean; applied: number }>("regions.setPlaybackMidi", { ops }),
    previewNoteOn: (trackId: string, pitch: number, velocity: number) => call<boolean>("midi.previewNoteOn", { trackId, pitch, velocity }),
    previewNoteOff: (trackId: string, pitch: number) => call<boolean>("midi.previewNoteOff", { trackId, pitch }),
    /** One note of `durationMs` on the track's built-in instruments (a drum pad's hit). */
    previewNote: (trackId: string, pitch: number, velocity: number, durationMs: number) => call<boolean>("midi.previewNote", { trackId, pitch, velocity, durationMs }),
    chooseMidiFiles: () => call<{ files?: unknown; cancelled?: boolean }>("fs.chooseMidiFiles", {}),
    /** The bytes of a MIDI file the user picked or dropped, as the resource provider serves them. */
    readPickedMidiFile: async (path: string): Promise<Uint8Array> => {
      const response = await fetch(`${bridge.resourceRoot}quillmoor/selected-midi/${encodeURIComponent(path)}`);
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      return new Uint8Array(await response.arrayBuffer());
    },
  };
}

export type MidiApi = ReturnType<typeof midiApi>;
