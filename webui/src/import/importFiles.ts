import type { BridgeApi } from "../bridge/api";
import { BridgeError } from "../bridge/errors";
import type { TempoMap } from "../time/timeline";
import type { DropTarget } from "./dropPlacement";

export interface FileToImport {
  path: string;
  name: string;
}

export interface ImportOutcome {
  placed: number;
  /** Each file that could not be imported, with what the native side said. */
  failures: { file: FileToImport; error: unknown }[];
}

/** Imports each file as a clip and places it as a region at `startTicks` on its target:
    an existing track, or a new audio track added below the last one (named after the
    file). Files go one after the other, so new tracks keep the files' order. A file that
    fails is reported and the rest go on. A new track is stereo for a file of two or more
    channels, else mono. */
export async function importFiles(
  api: Pick<BridgeApi, "clips" | "tracks" | "regions">,
  map: TempoMap,
  files: readonly FileToImport[],
  targets: readonly DropTarget[],
  startTicks: number,
): Promise<ImportOutcome> {
  const outcome: ImportOutcome = { placed: 0, failures: [] };
  for (let i = 0; i < files.length; ++i) {
    const file = files[i];
    try {
      const clip = await api.clips.import(file.path, newClipId());
      if (!clip.success) throw new BridgeError("IO", clip.error ?? "The file could not be imported.");

      const target = targets[i] ?? { kind: "newTrack" };
      // A new track takes the file's width, so a stereo file keeps its two channels.
      const trackId =
        target.kind === "track" ? target.trackId : String((await api.tracks.create("audio", trackNameFor(file.name), clip.channels >= 2 ? 2 : undefined)).id);

      const durationMs = clip.durationSec * 1000;
      const endTicks = map.millisToTicks(map.ticksToMillis(startTicks) + durationMs);
      await api.regions.create({ trackId, clipId: clip.id, startTicks, endTicks, clipDurationMillis: durationMs });
      outcome.placed++;
    } catch (error) {
      outcome.failures.push({ file, error });
    }
  }
  return outcome;
}

/** A clip id of the page's own, in the form the native side makes them. */
export function newClipId(now = Date.now(), random = Math.random()): string {
  return `clip-${now}-${random.toString().slice(2, 11) || "0"}`;
}

/** A new track's name: the file's name without its extension. */
export function trackNameFor(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  return (dot > 0 ? fileName.slice(0, dot) : fileName) || "Audio";
}
