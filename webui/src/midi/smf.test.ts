import { describe, expect, it } from "vitest";
import { parseSmf, SMF_LIMITS, ticksConverter, type SmfFile } from "./smf";
import { SMF_FIXTURES } from "./fixtures/smfFixtures";

const bytesOf = (base64: string) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
const fixture = (name: keyof typeof SMF_FIXTURES) => bytesOf(SMF_FIXTURES[name].base64);

function parsed(bytes: Uint8Array): SmfFile {
  const result = parseSmf(bytes);
  if (!result.ok) throw new Error(result.message);
  return result.file;
}

/** A file of the given chunks (each an MTrk body) with a header. */
function smf(format: number, division: number, bodies: number[][]): Uint8Array {
  const out = [..."MThd"].map((c) => c.charCodeAt(0));
  out.push(0, 0, 0, 6, 0, format, bodies.length >> 8, bodies.length & 255, division >> 8, division & 255);
  for (const body of bodies) {
    out.push(..."MTrk".split("").map((c) => c.charCodeAt(0)));
    out.push((body.length >>> 24) & 255, (body.length >>> 16) & 255, (body.length >>> 8) & 255, body.length & 255, ...body);
  }
  return Uint8Array.from(out);
}

const END = [0x00, 0xff, 0x2f, 0x00];
const ONE_NOTE = [0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, ...END];

describe("standard MIDI files against midicsv's listings", () => {
  // Every fixture's tracks, notes and controllers, at 960 ticks per quarter note. SMPTE
  // positions go through seconds at 120 bpm, as the listing's were.
  for (const [name, { base64, expected }] of Object.entries(SMF_FIXTURES)) {
    it(name, () => {
      const file = parsed(bytesOf(base64));
      expect(file.format).toBe(expected.format);
      const toTicks = ticksConverter(file.division, (seconds) => seconds * 1920);
      const exactness = file.division.kind === "smpte" ? 9 : 12;

      expect(file.tracks.map((t) => t.name)).toEqual(expected.tracks.map((t) => t.name));
      file.tracks.forEach((track, i) => {
        const want = expected.tracks[i];
        const notes = track.notes.map((n) => ({
          channel: n.channel,
          pitch: n.pitch,
          velocity: n.velocity,
          startTicks: toTicks(n.startTick),
          durationTicks: toTicks(n.endTick) - toTicks(n.startTick),
        }));
        expect(notes.length).toBe(want.notes.length);
        notes.forEach((n, k) => {
          const w = want.notes[k];
          expect([n.channel, n.pitch, n.velocity]).toEqual([w.channel, w.pitch, w.velocity]);
          expect(n.startTicks).toBeCloseTo(w.startTicks, exactness);
          expect(n.durationTicks).toBeCloseTo(w.durationTicks, exactness);
          if (file.division.kind === "ppq") expect([n.startTicks, n.durationTicks]).toEqual([w.startTicks, w.durationTicks]);
        });
        expect(track.controllers.map((c) => ({ ...c, ticks: toTicks(c.tick), tick: undefined }))).toEqual(
          want.controllers.map((c) => ({ ...c, tick: undefined })),
        );
      });

      expect(file.tempos.map((t) => ({ ticks: toTicks(t.tick), bpm: 60000000 / t.microsecondsPerQuarter }))).toEqual(expected.tempos);
      expect(file.timeSignatures.map((s) => ({ ticks: toTicks(s.tick), numerator: s.numerator, denominator: s.denominator }))).toEqual(
        expected.timeSignatures,
      );
    });
  }

  it("counts what it drops", () => {
    // The format 0 fixture carries one text event.
    expect(parsed(fixture("format0-three-channels")).droppedEvents).toBe(1);
  });
});

describe("damaged and refused files", () => {
  const format1 = fixture("format1-three-tracks");
  const secondTrackAt = (() => {
    // Header (14) + first track chunk (8 + its length).
    const first = (format1[18] << 24) | (format1[19] << 16) | (format1[20] << 8) | format1[21];
    return 14 + 8 + first;
  })();
  const withFormat = (format: number) => {
    const copy = format1.slice();
    copy[9] = format;
    return copy;
  };

  const cases: [string, Uint8Array, string][] = [
    ["a chunk cut short", format1.slice(0, secondTrackAt + 20), "The MIDI file is damaged (track 2 ends early)"],
    ["a chunk header cut short", format1.slice(0, secondTrackAt + 5), "The MIDI file is damaged (track 2 ends early)"],
    ["missing tracks", format1.slice(0, secondTrackAt), "The MIDI file is damaged (track 2 ends early)"],
    ["a header cut short", format1.slice(0, 12), "The MIDI file is damaged (its header ends early)"],
    ["a five-byte number", smf(1, 96, [[0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 100, ...END]]), "The MIDI file is damaged (track 1 has a number longer than four bytes)"],
    ["a number past the chunk's end", smf(1, 96, [[0x00, 0x90, 60, 100, 0x81]]), "The MIDI file is damaged (track 1 ends early)"],
    ["running status before any status", smf(1, 96, [[0x00, 60, 100, ...END]]), "The MIDI file is damaged (track 1 uses running status before any status)"],
    ["running status after a system-exclusive event", smf(1, 96, [[0x00, 0x90, 60, 100, 0x00, 0xf0, 0x01, 0xf7, 0x00, 61, 100, ...END]]),
      "The MIDI file is damaged (track 1 uses running status before any status)"],
    ["format 2", withFormat(2), "Format 2 MIDI files (patterns) are not supported"],
    ["300 tracks", smf(1, 96, Array.from({ length: 300 }, () => ONE_NOTE)), "This MIDI file has more than 128 tracks with events"],
    ["20 MB", new Uint8Array(20 * 1024 * 1024), "This MIDI file is too large to import (over 16 MB)"],
    ["not a MIDI file", new TextEncoder().encode("RIFF....WAVEfmt "), "This is not a standard MIDI file"],
    ["a zero division", smf(1, 0, [ONE_NOTE]), "The MIDI file is damaged (its time division is not valid)"],
  ];
  for (const [what, bytes, message] of cases)
    it(what, () => expect(parseSmf(bytes)).toEqual({ ok: false, message }));

  it("128 tracks with events are still taken", () => {
    expect(parsed(smf(1, 96, Array.from({ length: 128 }, () => ONE_NOTE))).tracks).toHaveLength(128);
  });

  it("counts events against the limit", () => {
    // Ten events: nine notes and a controller; the end of track is no event.
    const body = [...Array.from({ length: 9 }, (_, i) => [0x00, 0x90, 60 + i, 100]).flat(), 0x00, 0xb0, 7, 1, ...END];
    const limits = { ...SMF_LIMITS, events: 9 };
    expect(parseSmf(smf(1, 96, [body]), limits)).toEqual({ ok: false, message: "This MIDI file has more than 9 events" });
    expect(parseSmf(smf(1, 96, [body]), { ...limits, events: 10 }).ok).toBe(true);
    expect(SMF_LIMITS.events).toBe(2_000_000);
  });
});
