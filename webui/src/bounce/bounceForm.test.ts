import { describe, expect, it } from "vitest";
import { TempoMap } from "../time/timeline";
import { bounceRequest, bounceTracksOf, defaultBounceForm, parseBarsBeats, rangeTicks, type BounceForm, type RangeChoice, type RangeSources } from "./bounceForm";

const map = TempoMap.constant(120);
const tracks = [
  { id: "101", name: "Drums" },
  { id: "102", name: "Bass" },
  { id: "103", name: "Keys" },
];
const sources = (change: Partial<RangeSources> = {}): RangeSources => ({
  loop: { startTicks: 3840, endTicks: 7680 },
  selection: { startTicks: 960, endTicks: 2880 },
  sessionEndTicks: 15360,
  tempoMap: map,
  ...change,
});
const choice = (kind: RangeChoice["kind"], from = "1:1:000", to = "5:1:000"): RangeChoice => ({ kind, from, to });

describe("range choices", () => {
  it.each<{ name: string; range: RangeChoice; src?: Partial<RangeSources>; whole?: boolean; ticks?: [number, number]; problem?: RegExp }>([
    { name: "the whole session lets the native side take its length", range: choice("session"), ticks: [0, 0] },
    { name: "the whole session in ticks where one is needed", range: choice("session"), whole: true, ticks: [0, 15360] },
    { name: "an empty session has nothing to render", range: choice("session"), whole: true, src: { sessionEndTicks: 0 }, problem: /empty/ },
    { name: "the loop range", range: choice("loop"), ticks: [3840, 7680] },
    { name: "no loop range", range: choice("loop"), src: { loop: null }, problem: /no loop range/ },
    { name: "the selection", range: choice("selection"), ticks: [960, 2880] },
    { name: "no selection", range: choice("selection"), src: { selection: null }, problem: /No regions/ },
    { name: "bars and beats", range: choice("custom", "2:1:000", "3:3:480"), ticks: [3840, 3840 + 3840 + 1920 + 480] },
    { name: "a bar alone", range: choice("custom", "2", "4"), ticks: [3840, 11520] },
    { name: "an end before the start", range: choice("custom", "3:1:000", "2:1:000"), problem: /after the start/ },
    { name: "an empty range", range: choice("custom", "3:1:000", "3:1:000"), problem: /after the start/ },
    { name: "text that is no position", range: choice("custom", "soon", "3:1:000"), problem: /bar:beat:tick/ },
  ])("$name", ({ range, src, whole, ticks, problem }) => {
    const result = rangeTicks(range, sources(src), whole);
    if (ticks) expect(result).toEqual({ ok: true, value: { startTicks: ticks[0], endTicks: ticks[1] } });
    else expect(result.ok ? "accepted" : result.problem).toMatch(problem!);
  });

  it.each([
    ["1:1:000", 0],
    ["3:2:240", 2 * 3840 + 960 + 240],
    [" 2.4 ", 3840 + 3 * 960],
    ["0:1:000", null],
    ["1:5:000", null],
    ["1:1:960", null],
    ["1:1:1:1", null],
    ["-1", null],
    ["", null],
  ])("reads %j as %s ticks", (text, ticks) => expect(parseBarsBeats(text, map)).toBe(ticks));
});

describe("the bounce form", () => {
  it("starts as a 24-bit mix of the whole session with a 5 s tail at a rate a bounce writes", () => {
    const form = defaultBounceForm(tracks, 48000, map);
    expect(form).toMatchObject({ kind: "mix", range: { kind: "session" }, tailSeconds: 5, noTail: false, normalise: false, sampleRate: 48000, bitDepth: 24, destination: null });
    expect(form.stems.trackIds).toEqual(["101", "102", "103"]);
    expect(form.track.trackId).toBe("101");
    expect(defaultBounceForm(tracks, 22050, map).sampleRate).toBe(44100);
  });

  const form = (change: Partial<BounceForm>) => ({ ...defaultBounceForm(tracks, 44100, map), ...change });

  it("makes a temporary mix request, or one into the chosen folder", () => {
    const temporary = bounceRequest(form({ noTail: true, normalise: true, bitDepth: 32 }), sources(), tracks);
    expect(temporary).toEqual({
      ok: true,
      value: {
        kind: "mix",
        temporary: true,
        params: { startTicks: 0, endTicks: 0, sampleRate: 44100, bitDepth: 32, format: "wav", normalize: true, tailSeconds: 0, outputDirectory: "" },
      },
    });
    const kept = bounceRequest(form({ destination: "/home/me/Bounces", range: choice("loop") }), sources(), tracks);
    expect(kept.ok && kept.value.kind === "mix" && [kept.value.temporary, kept.value.params.outputDirectory, kept.value.params.startTicks]).toEqual([
      false,
      "/home/me/Bounces",
      3840,
    ]);
  });

  it.each<{ name: string; ids: string[]; targets?: string; problem?: RegExp }>([
    { name: "every track leaves the choice to the native side", ids: ["103", "101", "102"], targets: "" },
    { name: "some tracks are named in list order", ids: ["103", "101"], targets: "101,103" },
    { name: "a track removed since is left out", ids: ["102", "gone"], targets: "102" },
    { name: "no track", ids: [], problem: /at least one track/ },
  ])("stems: $name", ({ ids, targets, problem }) => {
    const result = bounceRequest(form({ kind: "stems", destination: "/out", stems: { ...form({}).stems, trackIds: ids } }), sources(), tracks);
    if (problem) return expect(result.ok ? "accepted" : result.problem).toMatch(problem);
    expect(result.ok && result.value.kind === "stems" && result.value.params.targetTrackIds).toBe(targets);
  });

  it("asks stems for a folder", () => {
    const result = bounceRequest(form({ kind: "stems" }), sources(), tracks);
    expect(result.ok ? "accepted" : result.problem).toMatch(/folder/);
  });

  it("renders one track over explicit ticks with its effect switches and no tail or folder", () => {
    const result = bounceRequest(form({ kind: "track", destination: "/out", track: { trackId: "102", includeTrackEffects: false, includeMasterEffects: true } }), sources(), tracks);
    expect(result).toEqual({
      ok: true,
      value: {
        kind: "track",
        params: { startTicks: 0, endTicks: 15360, sampleRate: 44100, bitDepth: 24, normalize: false, trackId: "102", includeTrackEffects: false, includeMasterEffects: true },
      },
    });
    const missing = bounceRequest(form({ kind: "track", track: { ...form({}).track, trackId: "999" } }), sources(), tracks);
    expect(missing.ok ? "accepted" : missing.problem).toMatch(/Choose a track/);
  });

  it.each([-1, Number.NaN, Number.POSITIVE_INFINITY])("refuses a tail of %s unless there is no tail", (tailSeconds) => {
    expect(bounceRequest(form({ tailSeconds }), sources(), tracks).ok).toBe(false);
    expect(bounceRequest(form({ tailSeconds, noTail: true }), sources(), tracks).ok).toBe(true);
  });

  it("offers every track of the list but the master", () => {
    const list = [{ id: 101, name: "Drums", type: "audio" }, { id: "7", name: "Reverb", type: "aux" }, { id: 999, name: "Master", type: "master" }, { name: "no id" }, null];
    expect(bounceTracksOf(list)).toEqual([
      { id: "101", name: "Drums" },
      { id: "7", name: "Reverb" },
    ]);
  });
});
