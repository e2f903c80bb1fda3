import type { RegionList } from "../../src/state/regionList";
import type { Region, TransportState } from "../../src/state/types";

/** A clip whose peaks file the benchmark program wrote into the program's data folder. */
export interface SyntheticClip {
  id: string;
  peaksFile: string;
  durationMs: number;
}

const TICKS_PER_MS = 960 / 500; // 120 bpm
const FIRST_TRACK_ID = 1000;

const position = (ms: number) => ({ ticks: ms * TICKS_PER_MS, millis: ms });

export const transportAt120: TransportState = {
  isPlaying: false,
  isRecording: false,
  position: position(0),
  tempoBpm: 120,
  metronomeEnabled: false,
  countInEnabled: false,
  loop: null,
  timeSignature: { numerator: 4, denominator: 4 },
  sampleRateMismatch: null,
};

/** `count` stereo audio tracks as "tracks.getAll" lists them, and the master. */
export function syntheticTracks(count: number): unknown[] {
  const colours = ["4F9CF9", "3EC07A", "F0B429", "E5484D", "9E7BFF", "4FD1C5"];
  const tracks: unknown[] = [];
  for (let i = 0; i < count; ++i)
    tracks.push({
      id: FIRST_TRACK_ID + i,
      name: `Track ${i + 1}`,
      type: "audio",
      isBus: false,
      color: colours[i % colours.length],
      isMuted: false,
      isSoloed: false,
      faderGain: 0,
      gainDb: 0,
      pan: 0,
      channelCount: 2,
      channelPans: [-1, 1],
      outputRouting: { type: "master" },
    });
  tracks.push({ id: 999, name: "Master", type: "master", isBus: false, faderGain: 0, gainDb: 0, pan: 0, channelCount: 2 });
  return tracks;
}

/** One region as the native list gives it: `perTrack` regions a track, each a few seconds
    of one of the clips, three seconds apart, with short fades. */
export function syntheticRegion(track: number, index: number, clips: readonly SyntheticClip[]): Region {
  const clip = clips[(track + index) % clips.length];
  const lengthMs = Math.min(clip.durationMs, 1500 + ((track * 7 + index * 13) % 5) * 300);
  const startMs = index * 3000;
  return {
    id: `region-${track}-${index}`,
    trackId: FIRST_TRACK_ID + track,
    name: `Take ${index + 1}`,
    clipId: clip.id,
    peaksFile: clip.peaksFile,
    start: position(startMs),
    end: position(startMs + lengthMs),
    clipStartOffset: position(0),
    clipDuration: position(clip.durationMs),
    fadeIn: position(10),
    fadeOut: position(10),
    crossfadeIn: position(0),
    clipGain: 0,
    muted: false,
    loopEnabled: false,
  };
}

export function syntheticRegionList(tracks: number, perTrack: number, clips: readonly SyntheticClip[], seq = 1): RegionList {
  const regions: Region[] = [];
  for (let t = 0; t < tracks; ++t) for (let i = 0; i < perTrack; ++i) regions.push(syntheticRegion(t, i, clips));
  return { seq, regions };
}

/** A "meterFrame" for the tracks and the master, levels moving with `step`. */
export function syntheticMeterFrame(tracks: number, step: number): unknown {
  const rows = [];
  for (let i = 0; i <= tracks; ++i) {
    const level = 0.1 + 0.8 * Math.abs(Math.sin((step + i * 3) / 9));
    rows.push({ trackId: i === tracks ? 999 : FIRST_TRACK_ID + i, peakL: level, peakR: level * 0.9, rmsL: level * 0.6, rmsR: level * 0.55 });
  }
  return { tracks: rows };
}

/** An instrument track and one MIDI region on it as the native list gives them: `notes`
    notes packed into the first two bars over four pitches (79 to 82), so all of them are in
    the editor's view at once. */
export function syntheticMidiSession(notes: number): { tracks: unknown[]; region: Region } {
  const tracks = [
    { id: FIRST_TRACK_ID, name: "Keys", type: "midi", isBus: false, color: "9E7BFF", isMuted: false, isSoloed: false, faderGain: 0, gainDb: 0, pan: 0, channelCount: 2 },
    { id: 999, name: "Master", type: "master", isBus: false, faderGain: 0, gainDb: 0, pan: 0, channelCount: 2 },
  ];
  const perPitch = Math.ceil(notes / 4);
  const step = 7680 / perPitch;
  const midiNotes = Array.from({ length: notes }, (_, i) => ({
    id: (0x1000000000000000n + BigInt(i)).toString(16),
    pitch: 79 + (i % 4),
    startTicks: Math.floor(i / 4) * step,
    durationTicks: 240,
    velocity: 40 + (i % 80),
    channel: 0,
  }));
  const region: Region = {
    id: "midi-region",
    trackId: FIRST_TRACK_ID,
    start: position(0),
    end: position(4000),
    midiNotes,
    midiControllers: [],
    loopEnabled: false,
  };
  return { tracks, region };
}

/** A format 1 standard MIDI file of about `bytes` bytes: one track of notes and controllers
    in running status, built the same way on every call. */
export function syntheticSmf(bytes: number): Uint8Array {
  const body: number[] = [0x00, 0xff, 0x03, 4, 0x4b, 0x65, 0x79, 0x73];
  let i = 0;
  // note on (3 + delta), note off as velocity 0 (3 + delta), a controller now and then.
  while (body.length < bytes - 40) {
    body.push(0x00, 0x90, 36 + (i % 48), 1 + (i % 126));
    body.push(0x30, 36 + (i % 48), 0);
    if (i % 4 === 0) body.push(0x00, 0xb0, 1, i % 128);
    ++i;
  }
  body.push(0x00, 0xff, 0x2f, 0x00);
  const header = [0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, 1, 0x01, 0xe0];
  const track = [0x4d, 0x54, 0x72, 0x6b, (body.length >>> 24) & 255, (body.length >>> 16) & 255, (body.length >>> 8) & 255, body.length & 255];
  return Uint8Array.from([...header, ...track, ...body]);
}
