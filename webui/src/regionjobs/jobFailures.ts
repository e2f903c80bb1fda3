import { plainMessageOf, quoted } from "../notices/messages";
import { jobTitles, type RegionJob } from "./regionJobs";

/** What the job was doing, for "Something went wrong while …". */
const doing: Record<RegionJob["kind"], string> = {
  invert: "inverting the phase of",
  stretch: "stretching",
  warp: "warping",
  analysis: "detecting the tempo and key of",
  waveform: "reading the waveform of",
  loudness: "measuring",
  export: "exporting",
};

/** The native reasons a region job gives up for, in the words of the notice (after
    "Time stretch of “Drums” stopped: "); the first that matches is taken. */
const REASONS: [RegExp, string][] = [
  [/already being processed/, "the region is already being processed. Wait for that to finish, then try again."],
  [/deleted while/, "the region was deleted while it was being worked on; nothing was changed."],
  [/audio file changed while/, "its audio file changed while it was being read; nothing was changed. Try again."],
  [/changed while/, "the region changed while it was being worked on; nothing was changed. Try again."],
  [/no longer there/i, "the region is no longer there."],
  [/MIDI region/, "MIDI regions have no audio to work on."],
  [/source audio file not found|no audio source|no audio clip|failed to read (?:source audio|waveform source)/, "its audio file could not be read. Check that the file is still where it was."],
  [/would be too long/, "the stretched audio would be too long. Choose a smaller stretch factor."],
  [/would need more than \d+ values/, "the waveform would need too many values. Ask for a longer interval."],
  [/appeared during the render/, "a file of the same name appeared while the audio was being made; it was kept, and nothing was changed. Try again."],
  [/failed to (?:create|write|insert)/, "the new audio could not be written. Check that the disk has room, then try again."],
];

/** The error notice of a region job that failed with the native text `message` (without
    its "error: "): a plain sentence naming the region, with the native text behind Details. */
export function jobFailureNotice(job: Pick<RegionJob, "kind" | "regionName">, message: string): { text: string; details: string } {
  const reason = REASONS.find(([pattern]) => pattern.test(message))?.[1];
  const name = quoted(job.regionName);
  const text = reason
    ? `${jobTitles[job.kind]} of ${name} stopped: ${reason}`
    : plainMessageOf({ code: "ERROR", message }, `${doing[job.kind]} ${name}`).text;
  return { text, details: message };
}
