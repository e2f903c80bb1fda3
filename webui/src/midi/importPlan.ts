import { controllerToBridge, noteToBridge, newMidiId, type MidiController, type MidiNote } from "./model";
import { ticksConverter, type SmfFile, type SmfNote, type SmfController } from "./smf";

/** What an imported file makes: one instrument track per file track with events (format 1)
    or per channel (format 0), each with one region from the import point to its last event,
    rounded up to the bar. Positions are content ticks at 960 per quarter note. */
export interface ImportTrack {
  name: string;
  startTicks: number;
  endTicks: number;
  notes: MidiNote[];
  controllers: MidiController[];
}

export interface ImportPlan {
  tracks: ImportTrack[];
  noteCount: number;
  /** The file's first tempo and time signature (the session keeps one of each). */
  tempoBpm: number | null;
  timeSignature: { numerator: number; denominator: number } | null;
  /** The file changes tempo after its start: those changes are not kept. */
  laterTempoChanges: boolean;
  droppedEvents: number;
}

export interface PlanOptions {
  /** Where the regions start, in timeline ticks. */
  atTicks: number;
  ticksPerBar: number;
  /** Seconds to ticks on the tempo the session will have (SMPTE files). */
  secondsToTicks: (seconds: number) => number;
  /** The file's name without its extension, for tracks without a name. */
  fileName: string;
  newId?: () => string;
}

/** The plan of an import. Ids are new; a position is each event's own file tick converted
    (never a sum of converted steps). */
export function importPlan(file: SmfFile, options: PlanOptions): ImportPlan {
  const toTicks = ticksConverter(file.division, options.secondsToTicks);
  const newId = options.newId ?? (() => newMidiId());
  const groups: { name: string | null; notes: SmfNote[]; controllers: SmfController[] }[] = [];

  if (file.format === 0) {
    for (const track of file.tracks) {
      const channels = new Map<number, { notes: SmfNote[]; controllers: SmfController[] }>();
      const of = (channel: number) => {
        let group = channels.get(channel);
        if (!group) channels.set(channel, (group = { notes: [], controllers: [] }));
        return group;
      };
      for (const n of track.notes) of(n.channel).notes.push(n);
      for (const c of track.controllers) of(c.channel).controllers.push(c);
      for (const [channel, group] of [...channels].sort((a, b) => a[0] - b[0]))
        groups.push({ name: track.name ? `${track.name} (channel ${channel + 1})` : null, ...group });
    }
  } else {
    for (const track of file.tracks) groups.push({ name: track.name, notes: track.notes, controllers: track.controllers });
  }

  let unnamed = 0;
  const tracks = groups.map((group): ImportTrack => {
    const notes = group.notes.map((n) => {
      const start = toTicks(n.startTick);
      return { id: newId(), pitch: n.pitch, startTicks: start, durationTicks: toTicks(n.endTick) - start, velocity: n.velocity, channel: n.channel, muted: false };
    });
    const controllers = group.controllers.map((c): MidiController => {
      const event: MidiController = { id: newId(), type: c.type, value: c.value, ticks: toTicks(c.tick), channel: c.channel };
      if (c.controller !== undefined) event.controller = c.controller;
      return event;
    });
    const last = Math.max(0, ...notes.map((n) => n.startTicks + n.durationTicks), ...controllers.map((c) => c.ticks));
    const bars = Math.max(1, Math.ceil(last / options.ticksPerBar - 1e-9));
    return {
      name: group.name ?? `MIDI ${++unnamed}`,
      startTicks: options.atTicks,
      endTicks: options.atTicks + bars * options.ticksPerBar,
      notes,
      controllers,
    };
  });

  const first = file.tempos[0];
  const signature = file.timeSignatures[0];
  return {
    tracks,
    noteCount: tracks.reduce((n, t) => n + t.notes.length, 0),
    tempoBpm: first ? 60_000_000 / first.microsecondsPerQuarter : null,
    timeSignature: signature ? { numerator: signature.numerator, denominator: signature.denominator } : null,
    laterTempoChanges: file.tempos.some((t) => t.tick > 0 && t.microsecondsPerQuarter !== (first?.microsecondsPerQuarter ?? t.microsecondsPerQuarter)),
    droppedEvents: file.droppedEvents,
  };
}

/** The "regions.createMidi" content of one planned track. */
export function regionContentOf(track: ImportTrack) {
  return { midiNotes: track.notes.map(noteToBridge), midiControllers: track.controllers.map(controllerToBridge) };
}

/** The words of the import dialog's summary. */
export function planSummary(plan: ImportPlan): string[] {
  const lines = [
    `${plan.tracks.length} ${plan.tracks.length === 1 ? "track" : "tracks"}, ${plan.noteCount} ${plan.noteCount === 1 ? "note" : "notes"}`,
    `Tempo ${plan.tempoBpm !== null ? `${Math.round(plan.tempoBpm * 100) / 100} bpm` : "not given"}, time signature ${plan.timeSignature ? `${plan.timeSignature.numerator}/${plan.timeSignature.denominator}` : "not given"}`,
  ];
  if (plan.laterTempoChanges) lines.push("Later tempo changes are not kept: the session has one tempo.");
  if (plan.droppedEvents > 0) lines.push(`${plan.droppedEvents} other ${plan.droppedEvents === 1 ? "event" : "events"} (text, lyrics, system exclusive) left out.`);
  return lines;
}
