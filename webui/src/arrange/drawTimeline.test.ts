import { describe, expect, it } from "vitest";
import { traceWaveform, type PathSink } from "./drawTimeline";

/** The points a path receives, "M" starting a contour and "Z" closing it. */
function recorder() {
  const points: string[] = [];
  const sink: PathSink = {
    moveTo: (x, y) => void points.push(`M${x},${y}`),
    lineTo: (x, y) => void points.push(`${x},${y}`),
    closePath: () => void points.push("Z"),
  };
  return { points, sink };
}

describe("a waveform outline", () => {
  // Three columns as [min, max] pairs.
  const column = new Float32Array([-0.5, 0.5, -1, 1, 0, 0]);

  it.each([
    {
      name: "every column: the maxima out, the minima back, one closed contour",
      first: 0,
      last: 2,
      points: ["M10.5,4.5", "11.5,-0.5", "12.5,9.5", "12.5,10.5", "11.5,20.5", "10.5,15.5", "Z"],
    },
    { name: "only the visible columns", first: 1, last: 1, points: ["M11.5,-0.5", "11.5,20.5", "Z"] },
    { name: "nothing when no column is visible", first: 2, last: 1, points: [] },
  ])("$name", ({ first, last, points }) => {
    const { points: traced, sink } = recorder();
    // Columns from x = 10, the middle at y = 10, 10 px for full scale.
    traceWaveform(sink, column, first, last, 10, 10, 10);
    expect(traced).toEqual(points);
  });
});
