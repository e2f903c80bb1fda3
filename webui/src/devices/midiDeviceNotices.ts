import { isObject } from "../bridge/errors";

/** The notices of an "inputDevicesChanged" push: one sentence per MIDI input that came or went
    while the transport ran ("MIDI input Keys was disconnected during recording"). */
export function midiDeviceNoticeTexts(data: unknown): string[] {
  if (!isObject(data)) return [];
  const when = data.activity === "recording" ? "during recording" : "while playing";
  const names = (value: unknown) => (Array.isArray(value) ? value.filter((name): name is string => typeof name === "string") : []);
  return [
    ...names(data.removed).map((name) => `MIDI input ${name} was disconnected ${when}`),
    ...names(data.added).map((name) => `MIDI input ${name} was connected ${when}`),
  ];
}
