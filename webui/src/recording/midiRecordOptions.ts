import { isObject } from "../bridge/errors";

export type ReleaseMode = "latch" | "latchUntilNextEvent" | "touch";
export type FilterMode = "all" | "only" | "allExcept";
export const MESSAGE_TYPES = ["notes", "controllers", "pitchBend", "channelPressure", "polyPressure", "programChange"] as const;
export type MessageType = (typeof MESSAGE_TYPES)[number];

/** The MIDI record settings as the transport state reports them and
    "recording.setMidiRecordSettings" takes them. */
export interface MidiRecordOptions {
  merge: boolean;
  mergeReleaseMode: ReleaseMode;
  waitForNote: boolean;
  inputFilter: { mode: FilterMode; types: MessageType[] };
}

export const DEFAULT_OPTIONS: MidiRecordOptions = { merge: false, mergeReleaseMode: "touch", waitForNote: false, inputFilter: { mode: "all", types: [] } };

export const MESSAGE_TYPE_LABELS: Record<MessageType, string> = {
  notes: "Notes",
  controllers: "Controllers",
  pitchBend: "Pitch bend",
  channelPressure: "Channel pressure",
  polyPressure: "Poly pressure",
  programChange: "Program change",
};

/** The options of a transport state's "midiRecord", each unreadable member its default. */
export function optionsOf(value: unknown): MidiRecordOptions {
  if (!isObject(value)) return DEFAULT_OPTIONS;
  const release = value.mergeReleaseMode;
  const filter = isObject(value.inputFilter) ? value.inputFilter : {};
  const mode = filter.mode === "only" || filter.mode === "allExcept" ? filter.mode : "all";
  const types = Array.isArray(filter.types) ? (filter.types.filter((t) => (MESSAGE_TYPES as readonly unknown[]).includes(t)) as MessageType[]) : [];
  return {
    merge: value.merge === true,
    mergeReleaseMode: release === "latch" || release === "latchUntilNextEvent" ? release : "touch",
    waitForNote: value.waitForNote === true,
    inputFilter: { mode, types },
  };
}

/** The options with one message type switched in or out of the filter's list, in the
    table's order. */
export function withTypeToggled(options: MidiRecordOptions, type: MessageType): MidiRecordOptions {
  const listed = new Set(options.inputFilter.types);
  if (listed.has(type)) listed.delete(type);
  else listed.add(type);
  return { ...options, inputFilter: { ...options.inputFilter, types: MESSAGE_TYPES.filter((t) => listed.has(t)) } };
}
