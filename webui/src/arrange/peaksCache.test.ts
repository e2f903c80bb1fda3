import { describe, expect, it } from "vitest";
import { PeaksCache, peaksPathFor } from "./peaksCache";

const peaks = { waveformPeakMins: [0], waveformPeakMaxes: [0], waveformPeakIntervalMs: 20 };
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the peaks of each clip", () => {
  it("are read once, and a failed read waits for forget", async () => {
    const reads: string[] = [];
    let answer: unknown = "not peaks";
    const cache = new PeaksCache(async (clipId, file) => {
      reads.push(`${clipId} ${file}`);
      return answer;
    });

    expect(cache.get("clip-1", "/p.json")).toBeNull();
    expect(cache.get("clip-1", "/p.json")).toBeNull();
    await settle();
    expect(cache.get("clip-1", "/p.json")).toBeNull();
    expect(reads).toEqual(["clip-1 /p.json"]);

    answer = peaks;
    cache.forget("clip-1");
    cache.get("clip-1", null);
    await settle();
    expect(cache.get("clip-1", null)?.intervalMs).toBe(20);
    expect(cache.revision.value).toBe(2);
  });
});

it.each([
  ["/data/", "clip-1-2", "/data/peaks-cache/clip-1-2.json"],
  ["/data", "clip/../x y", "/data/peaks-cache/clip____x_y.json"],
  ["/data", "", "/data/peaks-cache/clip.json"],
])("peaks for %s %s go to %s", (dir, clipId, path) => {
  expect(peaksPathFor(dir, clipId)).toBe(path);
});
