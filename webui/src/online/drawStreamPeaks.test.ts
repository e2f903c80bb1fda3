import { describe, expect, it } from "vitest";
import { peakColumns } from "./drawStreamPeaks";
import { noStreamPeaks } from "./streamPeaks";

describe("stream picture", () => {
  const peaks = { ...noStreamPeaks, streamId: "ls-1", leftMin: [-0.5, 0, -0.1, 0], leftMax: [0.2, 0.9, 0, 0.3], rightMin: [-0.2, -0.6, 0, 0], rightMax: [0, 0, 0.4, 0] };

  it("takes the extremes of both sides of the buckets under each column", () => {
    expect(peakColumns(peaks, 2, 0)).toEqual([{ min: -0.6, max: 0.9 }, { min: -0.1, max: 0.4 }]);
    expect(peakColumns(peaks, 4, 0).map((c) => c.max)).toEqual([0.2, 0.9, 0.4, 0.3]);
  });

  it("leaves the part of a longer stream that has not arrived empty", () => {
    expect(peakColumns(peaks, 8, 0.4)).toHaveLength(4);
    expect(peakColumns({ ...noStreamPeaks }, 100, 10)).toEqual([]);
  });
});
