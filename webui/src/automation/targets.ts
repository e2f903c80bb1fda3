import type { AutomationLane, LanePoint, LaneTarget } from "../bridge/families/automation";
import type { SendJson } from "../bridge/families/sends";
import { dbOfPosition, formatDb, positionOfDb, SILENCE_DB, FADER_MAX_DB } from "../mixer/faderLaw";
import { panText } from "../arrange/headerPan";

/** A control a lane can drive, as "Add lane" offers it. */
export interface TargetChoice {
  key: string;
  label: string;
  target: LaneTarget;
}

const continuous = (type: LaneTarget["type"], parameterId: string, min: number, max: number, defaultValue: number, extra: Partial<LaneTarget> = {}): LaneTarget => ({
  type, parameterId, valueKind: "continuous", minValue: min, maxValue: max, defaultValue, ...extra,
});
const boolean = (type: LaneTarget["type"], parameterId: string, extra: Partial<LaneTarget> = {}): LaneTarget => ({
  type, parameterId, valueKind: "boolean", minValue: 0, maxValue: 1, defaultValue: 0, ...extra,
});

/** What identifies a target: two lanes with the same key drive the same control. */
export function targetKey(target: LaneTarget): string {
  return [target.type, target.parameterId, target.sendId ?? "", target.insertId ?? "", target.channelIndex ?? 0].join("|");
}

/** The lane target of a track's fader or of the pan of `channel` (a stereo track pans each channel). */
export function trackTargetOf(control: "volume" | "pan", channel: number, channelCount: number): LaneTarget {
  if (control === "volume") return continuous("TRACK", "volume", SILENCE_DB, FADER_MAX_DB, 0);
  const stereo = channelCount >= 2;
  const index = stereo && channel === 1 ? 1 : 0;
  return continuous("TRACK", "pan", -1, 1, stereo ? (index === 1 ? 1 : -1) : 0, { channelIndex: index });
}

/** The lane target of a track's mute switch. */
export const trackMuteTarget = (): LaneTarget => boolean("TRACK", "mute");

/** The lane target of a send's level or of the pan of `channel`. */
export function sendTargetOf(control: "level" | "pan", sendId: string, channel: number): LaneTarget {
  return control === "level"
    ? continuous("SEND", "level", SILENCE_DB, FADER_MAX_DB, 0, { sendId })
    : continuous("SEND", "pan", -1, 1, 0, { sendId, channelIndex: channel === 1 ? 1 : 0 });
}

/** The controls a track's lanes may drive: volume, pan (left and right on a stereo track),
    mute, and each send's level, pan and mute; the master has its volume only. */
export function laneTargetsOf(
  track: { id: string; channelCount: number; isMaster: boolean },
  sends: readonly SendJson[],
  nameOf: (trackId: string) => string,
): TargetChoice[] {
  const choices: TargetChoice[] = [];
  const add = (label: string, target: LaneTarget) => choices.push({ key: targetKey(target), label, target });
  add("Volume", trackTargetOf("volume", 0, track.channelCount));
  if (track.isMaster) return choices;
  if (track.channelCount >= 2) {
    add("Pan L", trackTargetOf("pan", 0, track.channelCount));
    add("Pan R", trackTargetOf("pan", 1, track.channelCount));
  } else add("Pan", trackTargetOf("pan", 0, track.channelCount));
  add("Mute", trackMuteTarget());
  for (const send of sends.filter((s) => String(s.sourceTrackId) === track.id)) {
    const to = `Send to ${nameOf(String(send.destinationTrackId))}`;
    add(`${to}: level`, sendTargetOf("level", send.id, 0));
    add(`${to}: pan`, sendTargetOf("pan", send.id, 0));
    add(`${to}: mute`, boolean("SEND", "mute", { sendId: send.id }));
  }
  return choices;
}

/** The name of a lane's target as its header shows it ("Volume", "Pan L", "Send to Reverb: level"). */
export function targetLabelOf(
  target: LaneTarget,
  sends: readonly SendJson[],
  nameOf: (trackId: string) => string,
  channelCount: number,
  pluginNameOf: (insertId: string) => string | undefined = () => undefined,
): string {
  if (target.type === "INSERT") return `${pluginNameOf(target.insertId ?? "") ?? "Removed plug-in"}: ${target.parameterName || target.parameterId}`;
  if (target.type === "TRACK") {
    if (target.parameterId === "volume") return "Volume";
    if (target.parameterId === "mute") return "Mute";
    if (target.parameterId === "pan") return channelCount >= 2 ? (target.channelIndex === 1 ? "Pan R" : "Pan L") : "Pan";
  }
  if (target.type === "SEND") {
    const send = sends.find((s) => s.id === target.sendId);
    const to = `Send to ${send ? nameOf(String(send.destinationTrackId)) : "a removed bus"}`;
    return `${to}: ${target.parameterId}`;
  }
  return target.parameterId;
}

/** Whether a lane's values are decibels on the fader law. */
export function isDecibelTarget(target: LaneTarget): boolean {
  return (target.type === "TRACK" && target.parameterId === "volume") || (target.type === "SEND" && target.parameterId === "level");
}

/** Where a value sits on its lane, 0 (bottom) to 1 (top): decibels on the fader law,
    everything else in a straight line over its range. */
export function heightOfValue(target: LaneTarget, value: number): number {
  if (isDecibelTarget(target)) return positionOfDb(value);
  const span = target.maxValue - target.minValue;
  return span > 0 ? Math.min(1, Math.max(0, (value - target.minValue) / span)) : 0;
}

/** The value at a height of the lane; switches snap to off or on. */
export function valueAtHeight(target: LaneTarget, height: number): number {
  const h = Math.min(1, Math.max(0, height));
  if (target.valueKind === "boolean") return h >= 0.5 ? 1 : 0;
  if (isDecibelTarget(target)) return dbOfPosition(h);
  return target.minValue + h * (target.maxValue - target.minValue);
}

/** A value in its units: "-6.0 dB", "30% left", "on". */
export function formatLaneValue(target: LaneTarget, value: number): string {
  if (target.valueKind === "boolean") return value >= 0.5 ? "on" : "off";
  if (isDecibelTarget(target)) return `${formatDb(value)} dB`;
  if (target.parameterId === "pan") return panText(value);
  return value.toFixed(2);
}

/** A value typed into a lane's field, in its units; null when it is not one. */
export function parseLaneValue(target: LaneTarget, text: string): number | null {
  const cleaned = text.trim().toLowerCase();
  if (target.valueKind === "boolean") return cleaned === "on" || cleaned === "1" ? 1 : cleaned === "off" || cleaned === "0" ? 0 : null;
  if (target.parameterId === "pan") {
    if (cleaned === "centre" || cleaned === "center" || cleaned === "c") return 0;
    const side = cleaned.match(/^(\d+(?:\.\d+)?)\s*%?\s*(left|right|l|r)$/);
    if (side) return Math.min(1, Number(side[1]) / 100) * (side[2].startsWith("l") ? -1 : 1);
  }
  const number = Number(cleaned.replace(/\s*db$/, "").replace(/^-?(inf|∞)$/, String(SILENCE_DB)));
  if (!Number.isFinite(number)) return null;
  return Math.min(target.maxValue, Math.max(target.minValue, number));
}

/** A new lane of a track for a target: "lane-" and a random id, no points yet. Points go
    in milliseconds on a linear track and in ticks on a musical one. */
export function newLane(trackId: string, target: LaneTarget, order: number, random: () => string = randomId): AutomationLane {
  return { id: `lane-${random()}`, trackId, target, points: [], bypassed: false, visible: true, laneOrder: order };
}

function randomId(): string {
  const bytes = new Uint8Array(8);
  globalThis.crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

/** A point's place on a track of either time base. */
export function pointAt(timeBase: string, millis: number, ticks: number, value: number): LanePoint {
  return { position: timeBase === "musical" ? { ticks } : { millis }, value };
}
