import { describe, expect, it } from "vitest";
import { jobFailureNotice } from "./jobFailures";
import type { RegionJobKind } from "./regionJobs";

describe("a failed region job's notice", () => {
  const cases: [RegionJobKind, string, string][] = [
    ["stretch", "the region changed while it was being processed; nothing was changed. Try again.",
      "Time stretch of “Drums” stopped: the region changed while it was being worked on; nothing was changed. Try again."],
    ["invert", "the region was deleted while it was being processed; nothing was changed",
      "Invert phase of “Drums” stopped: the region was deleted while it was being worked on; nothing was changed."],
    ["loudness", "the region's audio file changed while it was being read; nothing was changed. Try again.",
      "Loudness of “Drums” stopped: its audio file changed while it was being read; nothing was changed. Try again."],
    ["stretch", "failed to write stretched audio file", "Time stretch of “Drums” stopped: the new audio could not be written. Check that the disk has room, then try again."],
    ["export", "source audio file not found", "Export of “Drums” stopped: its audio file could not be read. Check that the file is still where it was."],
    ["warp", "outputFilePath appeared during the render; it was not overwritten",
      "Warp of “Drums” stopped: a file of the same name appeared while the audio was being made; it was kept, and nothing was changed. Try again."],
    ["analysis", "The region is no longer there", "Tempo and key of “Drums” stopped: the region is no longer there."],
    // What the page has no words for reads as the general sentence; unknown methods as such.
    ["warp", "Keyframes must be finite", "Something went wrong while warping “Drums”."],
    ["analysis", "unknown regions method: regions.analyzeAudio", "This version can’t do that yet."],
  ];
  it.each(cases)("a %s that failed with %j", (kind, message, text) => {
    expect(jobFailureNotice({ kind, regionName: "Drums" }, message)).toEqual({ text, details: message });
  });
});
