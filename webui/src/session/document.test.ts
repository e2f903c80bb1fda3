import { describe, expect, it } from "vitest";
import type { TransportState } from "../state/types";
import { buildSessionDocument, clipPath, NativeLists, readSessionDocument, serializeSessionDocument, SESSION_SCHEMA_VERSION } from "./document";
import { fromDocument, toDocument, withAnalysis } from "../regionjobs/regionAnalyses";

const position = (ticks: number) => ({ ticks, millis: ticks / 1.92 });

const transport: TransportState = {
  isPlaying: true,
  isRecording: false,
  position: position(1920),
  tempoBpm: 120,
  ticksPerBeat: 960,
  metronomeEnabled: true,
  countInEnabled: false,
  loop: { start: position(0), end: position(7680) },
  timeSignature: { numerator: 3, denominator: 4 },
  sampleRateMismatch: null,
};

const audioTrack = {
  id: 1712345678901, name: "Vox", type: "audio", isBus: false, timeBase: "linear", isMuted: true, isSoloed: false, isSoloSafe: true,
  isArmed: false, inputMonitor: false, automationMode: "read", automationTrim: false, color: "FF8800", faderGain: -6, pan: -0.5,
  channelCount: 1, channelPans: [-0.5], panLink: false, panInverse: false, inputRouting: null,
  outputRouting: { type: "bus", targetId: "1712345678902" }, automationLanes: [],
};
const bus = {
  id: 1712345678902, name: "Drums", type: "bus", isBus: true, timeBase: "linear", isMuted: false, isSoloed: true, isSoloSafe: false,
  isArmed: false, inputMonitor: false, automationMode: "read", automationTrim: true, color: null, faderGain: 0, pan: 0,
  channelCount: 2, channelPans: [-1, 1], panLink: true, panInverse: false, inputRouting: null, outputRouting: null, automationLanes: [],
};
const master = {
  id: 999, name: "Master", type: "master", isBus: false, timeBase: "linear", isMuted: false, isSoloed: false, isSoloSafe: false,
  isArmed: false, inputMonitor: false, automationMode: "read", automationTrim: false, color: "ef4444", channelCount: 2, faderGain: -1.5,
  pan: 0, channelPans: [-1, 1], inputRouting: null, outputRouting: null, automationLanes: [],
};
const region = { id: "region-1", trackId: 1712345678901, start: position(0), end: position(3840), clipId: "clip-1", loopEnabled: false, clipGain: 0 };
const marker = { id: "marker-1", name: "Verse", position: position(3840) };

const lists = (overrides: Partial<NativeLists> = {}): NativeLists => ({
  tracks: [audioTrack, bus, master],
  regions: [region],
  clips: [
    { id: "clip-1", url: "/home/u/Documents/Quillmoor Pro/Sessions/demo/audio/a.wav", durationSec: 2, sampleRate: 48000, channels: 1 },
    { id: "clip-2", url: "/samples/b.wav", durationSec: 3, sampleRate: 44100, channels: 2 },
  ],
  markers: [marker],
  transport,
  sends: null,
  inserts: null,
  ...overrides,
});
const page = { loopRange: null, panDepthDb: -4.5, projectFolder: "/home/u/Documents/Quillmoor Pro/Sessions/demo" };

describe("writing the session document", () => {
  const document = buildSessionDocument(lists(), page);

  it("writes the transport the native side reads back", () => {
    expect(document).toMatchObject({
      schemaVersion: SESSION_SCHEMA_VERSION,
      tempo: 120,
      timeSignature: { numerator: 3, denominator: 4 },
      metronomeEnabled: true,
      countInEnabled: false,
      loopRange: { startTicks: 0, endTicks: 7680 },
      loopEnabled: true,
      playheadTicks: 1920,
      panDepthDb: -4.5,
    });
    expect(document).not.toHaveProperty("buses");
  });

  it("writes every track and bus as a row under the row names, the master as a master row", () => {
    const [vox, drums, masterRow] = document.tracks as Record<string, unknown>[];
    expect(vox).toEqual({
      id: "1712345678901", type: "audio", name: "Vox", color: "FF8800", timeBase: "linear", channelCount: 1, automationMode: "read",
      muted: true, solo: false, soloSafe: true, inputMonitor: false, gainDb: -6, pan: -0.5, channelPans: [-0.5], panLink: false,
      panInverse: false, automationLanes: [], outputRouting: { type: "bus", targetId: "1712345678902" }, armed: false, automationTrim: false,
    });
    expect(drums).toMatchObject({ id: "1712345678902", type: "bus", solo: true, channelPans: [-1, 1], panLink: true, outputRouting: null, automationTrim: true });
    expect(drums).not.toHaveProperty("color");
    expect(drums).not.toHaveProperty("inputRouting");
    expect(masterRow).toEqual({ type: "master", id: "999", gainDb: -1.5, automationMode: "read", automationLanes: [], automationTrim: false });
  });

  it("keeps clip files inside the session folder relative to it", () => {
    expect(document.clips).toEqual([
      { id: "clip-1", path: "audio/a.wav", durationSec: 2, sampleRate: 48000, channels: 1 },
      { id: "clip-2", path: "/samples/b.wav", durationSec: 3, sampleRate: 44100, channels: 2 },
    ]);
    expect(clipPath("audio/a.wav", page.projectFolder)).toBe(`${page.projectFolder}/audio/a.wav`);
    expect(clipPath("/samples/b.wav", page.projectFolder)).toBe("/samples/b.wav");
  });

  it("keeps the row of a missing clip while a region names it", () => {
    const missing = { id: "clip-gone", path: "audio/gone.wav", durationSec: 1 };
    const unused = { id: "clip-unused", path: "audio/old.wav" };
    const placeholder = { ...region, id: "region-2", clipId: "clip-gone", audioMissing: true };
    const saved = buildSessionDocument(lists({ regions: [region, placeholder] }), page, { clips: [missing, unused, { id: "clip-1", path: "stale.wav" }] });
    expect(saved.clips).toEqual([...(document.clips as unknown[]), missing]);
  });

  it("keeps the loop range while looping is off, and what the native side cannot give back", () => {
    const kept = { inserts: [{ id: "ins-1", trackId: 1712345678901, pluginType: "EQ" }], sends: [{ id: "5" }] };
    const off = buildSessionDocument(lists({ transport: { ...transport, loop: null } }), { ...page, loopRange: { startTicks: 960, endTicks: 1920 } }, kept);
    expect(off).toMatchObject({ loopEnabled: false, loopRange: { startTicks: 960, endTicks: 1920 }, inserts: kept.inserts, sends: kept.sends });
    const never = buildSessionDocument(lists({ transport: { ...transport, loop: null }, sends: [] }), page, kept);
    expect(never).not.toHaveProperty("loopRange");
    expect(never.sends).toEqual([]);
  });

  it("writes the same text for the same session, and reads back what it wrote", () => {
    const text = serializeSessionDocument(document);
    expect(serializeSessionDocument(buildSessionDocument(lists(), page))).toBe(text);
    const read = readSessionDocument(text);
    expect(read).toEqual({ ok: true, document: JSON.parse(text) });
  });
});

describe("reading a session document", () => {
  const row = (i: number) => ({ id: String(i + 1), type: "audio", name: `T${i}` });
  const documentWith = (extra: Record<string, unknown>) => JSON.stringify({ schemaVersion: 1, ...extra });
  const nested = (depth: number) => "[".repeat(depth) + "]".repeat(depth);

  it.each([
    ["text that is not JSON", "{tracks:", /not valid JSON/],
    ["an array", "[]", /holds no session/],
    ["a number", "42", /holds no session/],
    ["no document version", JSON.stringify({ tracks: [] }), /no document version/],
    ["a version that is text", JSON.stringify({ schemaVersion: "1" }), /no document version/],
    ["a newer version", JSON.stringify({ schemaVersion: 999 }), /newer version of Quillmoor Pro \(document version 999\)/],
    ["401 tracks", documentWith({ tracks: Array.from({ length: 401 }, (_, i) => row(i)) }), /401 tracks and buses; .* at most 400/],
    ["399 tracks and 2 buses", documentWith({ tracks: Array.from({ length: 399 }, (_, i) => row(i)), buses: [{}, {}] }), /401 tracks/],
    ["a damaged region list", documentWith({ regions: [1, 2] }), /region list is damaged/],
    ["a track list that is no list", documentWith({ tracks: {} }), /track list is damaged/],
    ["nesting past 128 levels", documentWith({ extra: JSON.parse(nested(128)) }), /nested too deeply/],
  ])("refuses %s", (_, text, message) => {
    const read = readSessionDocument(text);
    expect(read.ok).toBe(false);
    if (!read.ok) expect(read.message).toMatch(message);
  });

  it.each([
    ["400 tracks and the master", documentWith({ tracks: [...Array.from({ length: 400 }, (_, i) => row(i)), { type: "Master" }] })],
    ["an older document without lists", documentWith({})],
    ["nesting of 128 levels", documentWith({ extra: JSON.parse(nested(127)) })],
  ])("accepts %s", (_, text) => {
    expect(readSessionDocument(text).ok).toBe(true);
  });

  it("refuses a document over the largest size before parsing it", () => {
    expect(readSessionDocument("{}", 268435457)).toEqual({ ok: false, message: expect.stringMatching(/too large/) });
  });
});

describe("the tempo and key of regions in the document", () => {
  it("go through a save and a read unchanged, and an empty set writes no key", () => {
    const analyses = toDocument(withAnalysis(new Map(), { regionId: "region-1", clipId: "clip-1", bpm: 100, key: "A minor" }));
    const saved = readSessionDocument(serializeSessionDocument(buildSessionDocument(lists(), { ...page, regionAnalyses: analyses })));
    expect(saved.ok && [...fromDocument(saved.document.regionAnalyses).values()]).toEqual([{ regionId: "region-1", clipId: "clip-1", bpm: 100, key: "A minor" }]);
    expect("regionAnalyses" in buildSessionDocument(lists(), { ...page, regionAnalyses: [] })).toBe(false);
  });
});
