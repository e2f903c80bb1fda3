import type { Call } from "../methods";

export interface AudioMethods {
  "audio.writePeaksFile": {
    params: { filePath: string; outputPath: string; peakIntervalMs: number };
    result: { success: boolean; path?: string; error?: string };
  };
}

/** Audio file work the page asks for. */
export function audioFamily(call: Call) {
  return {
    /** Writes the waveform peaks of the audio file `filePath` to `outputPath` (a folder
        the page may write), one min and max per 20 ms. */
    writePeaksFile: (filePath: string, outputPath: string) => call("audio.writePeaksFile", { filePath, outputPath, peakIntervalMs: 20 }),
  };
}
