import { describe, expect, it } from "vitest";
import type { BridgeApi } from "../bridge/api";
import { BridgeError } from "../bridge/errors";
import { TempoMap } from "../time/timeline";
import { importFiles, trackNameFor } from "./importFiles";

/** A native side that knows two files and records what the page asked of it. */
function fakeApi() {
  const calls: string[] = [];
  let nextTrack = 10;
  const api = {
    clips: {
      import: async (path: string, clipId: string) => {
        calls.push(`import ${path}`);
        expect(clipId).toMatch(/^clip-\d+-\d+$/);
        if (path === "/gone.wav") return { success: false, error: `Clip file does not exist: ${path}` };
        return { success: true, id: `clip-${path}`, url: path, durationSec: path === "/a.wav" ? 2 : 3, sampleRate: 48000, channels: path === "/b.wav" ? 2 : 1 };
      },
    },
    tracks: {
      create: async (type: string, name: string, channelCount?: number) => {
        calls.push(`track ${type} ${name}${channelCount ? ` ${channelCount}ch` : ""}`);
        return { id: nextTrack++ };
      },
    },
    regions: {
      create: async (params: Record<string, unknown>) => {
        if (params.trackId === "bad") throw new BridgeError("NOT_FOUND", "Track or clip not found");
        calls.push(`region ${params.trackId} ${params.clipId} ${params.startTicks}..${params.endTicks}`);
        return {};
      },
    },
  } as unknown as BridgeApi;
  return { api, calls };
}

const map = TempoMap.constant(120);

describe("importing files", () => {
  it("places each file at the start, on new tracks in file order, as wide as the file", async () => {
    const { api, calls } = fakeApi();
    const outcome = await importFiles(api, map, [{ path: "/a.wav", name: "a.wav" }, { path: "/b.wav", name: "b.wav" }], [{ kind: "newTrack" }, { kind: "newTrack" }], 0);
    expect(outcome).toEqual({ placed: 2, failures: [] });
    // 2 s and 3 s at 120 bpm: 4 and 6 beats.
    expect(calls).toEqual(["import /a.wav", "track audio a", "region 10 clip-/a.wav 0..3840", "import /b.wav", "track audio b 2ch", "region 11 clip-/b.wav 0..5760"]);
  });

  it("uses an existing track and reports failures in the native words, going on with the rest", async () => {
    const { api, calls } = fakeApi();
    const outcome = await importFiles(
      api,
      map,
      [{ path: "/gone.wav", name: "gone.wav" }, { path: "/a.wav", name: "a.wav" }, { path: "/b.wav", name: "b.wav" }],
      [{ kind: "newTrack" }, { kind: "track", trackId: "bad" }, { kind: "track", trackId: "3" }],
      3840,
    );
    expect(outcome.placed).toBe(1);
    expect(outcome.failures.map(({ file, error }) => `${file.name}: ${(error as Error).message}`)).toEqual([
      "gone.wav: Clip file does not exist: /gone.wav",
      "a.wav: Track or clip not found",
    ]);
    expect(calls.filter((c) => c.startsWith("track"))).toEqual([]);
    expect(calls).toContain("region 3 clip-/b.wav 3840..9600");
  });
});

it.each([
  ["take 1.wav", "take 1"],
  ["archive.tar.flac", "archive.tar"],
  [".wav", ".wav"],
  ["noext", "noext"],
])("a track for %s is named %s", (file, name) => {
  expect(trackNameFor(file)).toBe(name);
});
