import type { AudioDeviceEntry, MidiDeviceEntry } from "../bridge/families/devices";
import { isObject } from "../bridge/errors";

/** What a track records from, as the native side stores it per track. An absent "sourceId"
    of a "device" routing asks for the session's audio input; of a "midi" routing, the
    preferred MIDI input. */
export interface InputRouting {
  type: "device" | "bus" | "track" | "midi" | "none";
  sourceId?: string;
}

/** One entry of a track's Input chooser. */
export interface InputChoice {
  key: string;
  label: string;
  group: "None" | "Audio inputs" | "Buses" | "Tracks" | "MIDI inputs";
  routing: InputRouting;
}

/** A track or bus the chooser may offer as a source. */
export interface SourceTrack {
  id: string;
  name: string;
  isBus: boolean;
}

export const ALL_MIDI_INPUTS_ID = "all_midi_in";

/** The chooser's key of a routing, so the current one can be selected; an unknown or
    missing routing reads as the session input. */
export function choiceKeyOf(routing: unknown, isMidiTrack: boolean): string {
  if (!isObject(routing)) return isMidiTrack ? "midi:" : "device:";
  const type = typeof routing.type === "string" && routing.type !== "" ? routing.type : "device";
  const source = typeof routing.sourceId === "string" && routing.sourceId !== "" ? routing.sourceId : typeof routing.deviceId === "string" ? routing.deviceId : "";
  if (type === "none") return "none";
  return `${type}:${source}`;
}

/** The inputs a track can record from: no input; the session's input and every audio input
    device (an audio track only); the buses and the other tracks; for a MIDI track every MIDI
    input, "All MIDI inputs" first. */
export function inputChoicesFor(
  track: { id: string; isMidi: boolean },
  audioDevices: readonly AudioDeviceEntry[],
  midiDevices: readonly MidiDeviceEntry[],
  sources: readonly SourceTrack[],
): InputChoice[] {
  const choices: InputChoice[] = [{ key: "none", label: "No Input", group: "None", routing: { type: "none" } }];

  if (track.isMidi) {
    const all = midiDevices.find((d) => d.id === ALL_MIDI_INPUTS_ID);
    choices.push({ key: "midi:", label: "Preferred MIDI input", group: "MIDI inputs", routing: { type: "midi" } });
    if (all) choices.push({ key: `midi:${all.name}`, label: "All MIDI inputs", group: "MIDI inputs", routing: { type: "midi", sourceId: all.name } });
    for (const device of midiDevices)
      if (device.isInput && device.id !== ALL_MIDI_INPUTS_ID)
        choices.push({ key: `midi:${device.name}`, label: device.name, group: "MIDI inputs", routing: { type: "midi", sourceId: device.name } });
    return choices;
  }

  const session = audioDevices.find((d) => d.isInput && d.isDefault);
  choices.push({
    key: "device:",
    label: session ? `Session input (${session.name})` : "Session input",
    group: "Audio inputs",
    routing: { type: "device" },
  });
  for (const device of audioDevices)
    if (device.isInput && device !== session)
      choices.push({ key: `device:${device.name}`, label: device.name, group: "Audio inputs", routing: { type: "device", sourceId: device.name } });

  for (const source of sources) {
    if (source.id === track.id) continue;
    const type = source.isBus ? "bus" : "track";
    choices.push({ key: `${type}:${source.id}`, label: source.name || (source.isBus ? "Bus" : "Track"), group: source.isBus ? "Buses" : "Tracks", routing: { type, sourceId: source.id } });
  }
  return choices;
}

/** The badge of a track whose chosen input is not open: the input it uses instead. */
export function inputUsingBadge(inputUsing: string | null, routing: unknown): { text: string; explanation: string } | null {
  if (!inputUsing) return null;
  const requested = isObject(routing) && typeof routing.sourceId === "string" ? routing.sourceId : "";
  return {
    text: `Using ${inputUsing}`,
    explanation: requested
      ? `The input "${requested}" isn't open, so this track records from the session's input "${inputUsing}". It uses "${requested}" again once that device is the session's input.`
      : `This track records from the session's input "${inputUsing}".`,
  };
}
