import type { Call, NoParams } from "../methods";

export interface ImportedClip {
  success: boolean;
  id: string;
  url: string;
  durationSec: number;
  sampleRate: number;
  channels: number;
  error?: string;
}

export interface ClipEntry {
  id: string;
  url: string;
}

export interface ClipsMethods {
  "clips.import": { params: { filePath: string; clipId: string }; result: ImportedClip };
  "clips.getAll": { params: NoParams; result: ClipEntry[] };
}

/** The audio files regions play. A refusal answers {"success": false, "error"}. */
export function clipsFamily(call: Call) {
  return {
    /** Registers the audio file at `filePath` under `clipId`, the id regions name it by. */
    import: (filePath: string, clipId: string) => call("clips.import", { filePath, clipId }),
    getAll: () => call("clips.getAll"),
  };
}
