import { signal } from "@preact/signals";
import { parsePeaks, type Peaks } from "./peaks";

/** Finds and reads the peaks of a clip: `load` gets the clip id and the peaks file the
    region names (or null) and answers the file's parsed JSON. */
export type PeaksLoader = (clipId: string, peaksFile: string | null) => Promise<unknown>;

/** The waveform peaks of each clip, read once and kept. A failed read is not retried
    until `forget` (for example after the clip list changed). `revision` changes whenever
    peaks arrive, so the canvas knows to draw again. */
export class PeaksCache {
  readonly revision = signal(0);
  private readonly entries = new Map<string, Peaks | "loading" | "failed">();

  constructor(private readonly load: PeaksLoader) {}

  get(clipId: string, peaksFile: string | null): Peaks | null {
    const entry = this.entries.get(clipId);
    if (entry === undefined) {
      this.entries.set(clipId, "loading");
      this.load(clipId, peaksFile)
        .then((value) => this.settle(clipId, parsePeaks(value) ?? "failed"))
        .catch(() => this.settle(clipId, "failed"));
      return null;
    }
    return typeof entry === "object" ? entry : null;
  }

  /** Makes the next `get` of the clip read its peaks again. */
  forget(clipId: string): void {
    if (this.entries.get(clipId) !== "loading") this.entries.delete(clipId);
  }

  private settle(clipId: string, entry: Peaks | "failed"): void {
    this.entries.set(clipId, entry);
    this.revision.value++;
  }
}

/** The peaks file the page writes for a clip in the program's data folder (the same name
    the native side gives its own peaks files there). */
export function peaksPathFor(dataDir: string, clipId: string): string {
  const name = clipId.replace(/[^A-Za-z0-9_-]/g, "_") || "clip";
  return `${dataDir.replace(/\/+$/, "")}/peaks-cache/${name}.json`;
}
