/** Standard MIDI files (formats 0 and 1) read into notes and controller events per file
    track. One pass over the bytes, no recursion, every length checked against what is left:
    a damaged file gives a sentence naming what is wrong, never an exception or a partial
    result. */

/** What an import takes at most: bytes, tracks with events, and events. */
export interface SmfLimits {
  bytes: number;
  tracksWithEvents: number;
  events: number;
}

export const SMF_LIMITS: SmfLimits = { bytes: 16 * 1024 * 1024, tracksWithEvents: 128, events: 2_000_000 };

export type SmfDivision = { kind: "ppq"; ticksPerQuarter: number } | { kind: "smpte"; framesPerSecond: number; ticksPerFrame: number };

/** A note in file ticks; channels 0..15. */
export interface SmfNote {
  channel: number;
  pitch: number;
  velocity: number;
  startTick: number;
  endTick: number;
}

export type SmfControllerType = "cc" | "pitchBend" | "channelPressure" | "polyPressure" | "programChange";

export interface SmfController {
  channel: number;
  type: SmfControllerType;
  /** Controller number ("cc") or note ("polyPressure"). */
  controller?: number;
  /** 0..127; pitch bend -8192..8191. */
  value: number;
  tick: number;
}

export interface SmfTrack {
  /** The file track's index (0-based, in file order). */
  index: number;
  name: string | null;
  notes: SmfNote[];
  controllers: SmfController[];
  /** The tick of the track's last event (its end of track). */
  endTick: number;
}

export interface SmfFile {
  format: 0 | 1;
  division: SmfDivision;
  tracks: SmfTrack[];
  /** Tempo changes of every track, in file ticks, sorted. */
  tempos: { tick: number; microsecondsPerQuarter: number }[];
  timeSignatures: { tick: number; numerator: number; denominator: number }[];
  /** Meta events other than tempo, time signature, track name and end of track, and
      system-exclusive events: read past and counted. */
  droppedEvents: number;
  /** Notes, controller events, tempo and time-signature events kept. */
  eventCount: number;
}

export type SmfResult = { ok: true; file: SmfFile } | { ok: false; message: string };

class Damaged extends Error {}

const damaged = (track: number, what: string) => new Damaged(`The MIDI file is damaged (track ${track} ${what})`);

/** Reads a standard MIDI file within the limits. */
export function parseSmf(bytes: Uint8Array, limits: SmfLimits = SMF_LIMITS): SmfResult {
  if (bytes.length > limits.bytes) return { ok: false, message: `This MIDI file is too large to import (over ${Math.round(limits.bytes / 1048576)} MB)` };
  try {
    return { ok: true, file: readFile(bytes, limits) };
  } catch (error) {
    if (error instanceof Damaged) return { ok: false, message: error.message };
    throw error;
  }
}

function text(bytes: Uint8Array, at: number, length: number): string {
  let s = "";
  for (let i = 0; i < length; ++i) s += String.fromCharCode(bytes[at + i]);
  return s;
}

const u32 = (b: Uint8Array, at: number) => ((b[at] << 24) >>> 0) + (b[at + 1] << 16) + (b[at + 2] << 8) + b[at + 3];
const u16 = (b: Uint8Array, at: number) => (b[at] << 8) | b[at + 1];

function readFile(bytes: Uint8Array, limits: SmfLimits): SmfFile {
  if (bytes.length < 14 || text(bytes, 0, 4) !== "MThd") {
    if (bytes.length >= 4 && text(bytes, 0, 4) === "MThd") throw new Damaged("The MIDI file is damaged (its header ends early)");
    throw new Damaged("This is not a standard MIDI file");
  }
  const headerLength = u32(bytes, 4);
  if (headerLength < 6 || 8 + headerLength > bytes.length) throw new Damaged("The MIDI file is damaged (its header ends early)");
  const format = u16(bytes, 8);
  const declaredTracks = u16(bytes, 10);
  const divisionWord = u16(bytes, 12);

  if (format === 2) throw new Damaged("Format 2 MIDI files (patterns) are not supported");
  if (format !== 0 && format !== 1) throw new Damaged(`MIDI file format ${format} is not supported`);

  let division: SmfDivision;
  if (divisionWord & 0x8000) {
    const frames = -((divisionWord >> 8) << 24 >> 24);
    const ticksPerFrame = divisionWord & 0xff;
    if (![24, 25, 29, 30].includes(frames) || ticksPerFrame === 0) throw new Damaged("The MIDI file is damaged (its time division is not valid)");
    division = { kind: "smpte", framesPerSecond: frames === 29 ? 30000 / 1001 : frames, ticksPerFrame };
  } else {
    if (divisionWord === 0) throw new Damaged("The MIDI file is damaged (its time division is not valid)");
    division = { kind: "ppq", ticksPerQuarter: divisionWord };
  }

  const file: SmfFile = { format, division, tracks: [], tempos: [], timeSignatures: [], droppedEvents: 0, eventCount: 0 };
  let at = 8 + headerLength;
  let trackNumber = 0;

  while (at < bytes.length && trackNumber < declaredTracks) {
    trackNumber++;
    if (at + 8 > bytes.length) throw damaged(trackNumber, "ends early");
    const id = text(bytes, at, 4);
    const length = u32(bytes, at + 4);
    const start = at + 8;
    if (start + length > bytes.length) throw damaged(trackNumber, "ends early");
    at = start + length;
    if (id !== "MTrk") {
      // An unknown chunk is skipped; it is not a track.
      trackNumber--;
      continue;
    }
    const track = readTrack(bytes, start, start + length, trackNumber, file, limits.events);
    if (track.notes.length > 0 || track.controllers.length > 0) {
      if (file.tracks.length >= limits.tracksWithEvents) throw new Damaged(`This MIDI file has more than ${limits.tracksWithEvents} tracks with events`);
      file.tracks.push(track);
    }
  }
  if (trackNumber < declaredTracks && at >= bytes.length) throw damaged(trackNumber + 1, "ends early");

  file.tempos.sort((a, b) => a.tick - b.tick);
  file.timeSignatures.sort((a, b) => a.tick - b.tick);
  return file;
}

/** Reads the bytes of one chunk [at, end), counting past nothing. */
class ChunkReader {
  constructor(
    private readonly bytes: Uint8Array,
    public at: number,
    private readonly end: number,
    private readonly trackNumber: number,
  ) {}

  get done(): boolean {
    return this.at >= this.end;
  }

  need(count: number): void {
    if (this.at + count > this.end) throw damaged(this.trackNumber, "ends early");
  }

  byte(): number {
    if (this.at >= this.end) throw damaged(this.trackNumber, "ends early");
    return this.bytes[this.at++];
  }

  peek(): number {
    if (this.at >= this.end) throw damaged(this.trackNumber, "ends early");
    return this.bytes[this.at];
  }

  /** A variable-length number: at most four bytes of seven bits. */
  variableLength(): number {
    let value = 0;
    for (let i = 0; i < 4; ++i) {
      const byte = this.byte();
      value = value * 128 + (byte & 0x7f);
      if ((byte & 0x80) === 0) return value;
    }
    throw damaged(this.trackNumber, "has a number longer than four bytes");
  }
}

/** The events of one MTrk chunk [from, to). */
function readTrack(bytes: Uint8Array, from: number, to: number, trackNumber: number, file: SmfFile, maxEvents: number): SmfTrack {
  const track: SmfTrack = { index: trackNumber - 1, name: null, notes: [], controllers: [], endTick: 0 };
  // Open notes per channel and pitch, first in first out.
  const open = new Map<number, { tick: number; velocity: number }[]>();
  const reader = new ChunkReader(bytes, from, to, trackNumber);
  let tick = 0;
  let status = -1;

  const count = () => {
    if (++file.eventCount > maxEvents) throw new Damaged(`This MIDI file has more than ${maxEvents.toLocaleString("en-GB")} events`);
  };

  let ended = false;
  while (!reader.done && !ended) {
    tick += reader.variableLength();
    let byte = reader.peek();
    if (byte & 0x80) reader.at++;
    else if (status < 0) throw damaged(trackNumber, "uses running status before any status");
    else byte = status;

    if (byte === 0xff) {
      const type = reader.byte();
      const length = reader.variableLength();
      reader.need(length);
      const at = reader.at;
      if (type === 0x2f) ended = true;
      else if (type === 0x51 && length === 3) {
        const microseconds = (bytes[at] << 16) | (bytes[at + 1] << 8) | bytes[at + 2];
        if (microseconds > 0) {
          count();
          file.tempos.push({ tick, microsecondsPerQuarter: microseconds });
        }
      } else if (type === 0x58 && length >= 2) {
        count();
        file.timeSignatures.push({ tick, numerator: bytes[at], denominator: 2 ** Math.min(bytes[at + 1], 6) });
      } else if (type === 0x03 && track.name === null) track.name = decodeName(bytes.subarray(at, at + length));
      else file.droppedEvents++;
      reader.at += length;
      // Meta events leave running status as it is.
      continue;
    }
    if (byte === 0xf0 || byte === 0xf7) {
      const length = reader.variableLength();
      reader.need(length);
      reader.at += length;
      file.droppedEvents++;
      status = -1;
      continue;
    }
    // System common and real-time bytes have no place in a file: what follows cannot be read.
    if (byte >= 0xf0) throw damaged(trackNumber, "holds an event of no known kind");

    status = byte;
    const kind = byte & 0xf0;
    const channel = byte & 0x0f;
    const a = reader.byte() & 0x7f;
    const b = kind === 0xc0 || kind === 0xd0 ? 0 : reader.byte() & 0x7f;

    if (kind === 0x90 && b > 0) {
      count();
      const key = channel * 128 + a;
      const queue = open.get(key);
      if (queue) queue.push({ tick, velocity: b });
      else open.set(key, [{ tick, velocity: b }]);
    } else if (kind === 0x80 || kind === 0x90) {
      // A note-on of velocity 0 is a note-off; it ends the oldest open note of its pitch.
      const started = open.get(channel * 128 + a)?.shift();
      if (started) track.notes.push({ channel, pitch: a, velocity: started.velocity, startTick: started.tick, endTick: tick });
    } else {
      count();
      track.controllers.push(controllerEvent(kind, channel, a, b, tick));
    }
  }

  track.endTick = tick;
  // A note without its note-off ends with its track.
  for (const [key, queue] of open)
    for (const started of queue)
      track.notes.push({ channel: Math.floor(key / 128), pitch: key % 128, velocity: started.velocity, startTick: started.tick, endTick: tick });
  track.notes.sort((x, y) => x.startTick - y.startTick || x.pitch - y.pitch || x.channel - y.channel);
  return track;
}

function controllerEvent(kind: number, channel: number, a: number, b: number, tick: number): SmfController {
  switch (kind) {
    case 0xa0:
      return { channel, type: "polyPressure", controller: a, value: b, tick };
    case 0xb0:
      return { channel, type: "cc", controller: a, value: b, tick };
    case 0xc0:
      return { channel, type: "programChange", value: a, tick };
    case 0xd0:
      return { channel, type: "channelPressure", value: a, tick };
    default:
      return { channel, type: "pitchBend", value: ((b << 7) | a) - 8192, tick };
  }
}

function decodeName(raw: Uint8Array): string {
  const name = new TextDecoder("utf-8", { fatal: false }).decode(raw).replace(/[\u0000-\u001f]/g, "").trim();
  return name.slice(0, 100);
}

/** File ticks to content ticks at 960 per quarter note: each position scaled from its own
    file tick (never summed from rounded steps). For SMPTE files `secondsToTicks` places
    seconds on the session's tempo map. */
export function ticksConverter(division: SmfDivision, secondsToTicks: (seconds: number) => number): (fileTick: number) => number {
  if (division.kind === "ppq") {
    const per = division.ticksPerQuarter;
    return (fileTick) => (fileTick * 960) / per;
  }
  const perSecond = division.framesPerSecond * division.ticksPerFrame;
  return (fileTick) => secondsToTicks(fileTick / perSecond);
}
