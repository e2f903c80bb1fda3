import { isObject } from "../bridge/errors";

export const MASTER_ID = "999";

export type StripKind = "track" | "bus" | "master";

/** What a mixer strip shows of one row of the native track list. */
export interface Strip {
  id: string;
  kind: StripKind;
  name: string;
  color: string | null;
  muted: boolean;
  soloed: boolean;
  soloSafe: boolean;
  gainDb: number;
  /** One pan for a mono track; left and right channel pans for a stereo one; none on the master. */
  pans: number[];
  /** The output choice's key (see `outputKey`). */
  output: string;
  channelCount: number;
  automationMode: string;
  armed: boolean;
  inputMonitor: boolean;
  /** Why the track cannot be record-enabled now; null when it can. */
  recordEnableRefusal: string | null;
}

/** An output the routing menu offers: its key, its label and the routing value sent. */
export interface OutputChoice {
  key: string;
  label: string;
  routing: { type: string; targetId?: string } | null;
}

const number = (value: unknown, fallback: number) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

/** The key of an output routing as the track JSON reports it: "master" for the default
    output, "none" for no output, "bus:<id>" or "track:<id>" for another row. */
export function outputKey(routing: unknown): string {
  if (!isObject(routing)) return "master";
  const type = typeof routing.type === "string" ? routing.type : "";
  if (type === "none" || type === "disconnected") return "none";
  if (type === "bus" || type === "track") {
    const target = routing.targetId ?? routing.trackId;
    if (typeof target === "string" || typeof target === "number") return `${type}:${target}`;
  }
  return "master";
}

/** The strips of a native track list, in list order, the master last. Rows that are not
    track objects are skipped. */
export function stripsOf(trackList: unknown[]): Strip[] {
  const strips: Strip[] = [];
  let master: Strip | null = null;
  for (const row of trackList) {
    if (!isObject(row) || (typeof row.id !== "number" && typeof row.id !== "string")) continue;
    const id = String(row.id);
    const kind: StripKind = row.type === "master" || id === MASTER_ID ? "master" : row.isBus === true || row.type === "bus" ? "bus" : "track";
    const channelPans = Array.isArray(row.channelPans) ? row.channelPans.map((p) => number(p, 0)) : [];
    const stereo = number(row.channelCount, 1) >= 2;
    const strip: Strip = {
      id,
      kind,
      name: typeof row.name === "string" ? row.name : kind === "master" ? "Master" : `Track ${id}`,
      color: typeof row.color === "string" && /^[0-9a-f]{6}$/i.test(row.color) ? `#${row.color}` : null,
      muted: row.isMuted === true,
      soloed: row.isSoloed === true,
      soloSafe: row.isSoloSafe === true,
      gainDb: number(row.faderGain, 0),
      pans: kind === "master" ? [] : stereo ? [channelPans[0] ?? -1, channelPans[1] ?? 1] : [number(row.pan, 0)],
      output: outputKey(row.outputRouting),
      channelCount: stereo ? 2 : 1,
      automationMode: typeof row.automationMode === "string" ? row.automationMode : "read",
      armed: row.isArmed === true,
      inputMonitor: row.inputMonitor === true,
      recordEnableRefusal: typeof row.recordEnableRefusal === "string" && row.recordEnableRefusal !== "" ? row.recordEnableRefusal : null,
    };
    if (kind === "master") master = strip;
    else strips.push(strip);
  }
  if (master) strips.push(master);
  return strips;
}

/** The outputs a strip may choose: the master, every bus but itself, and none. A current
    output into a row the menu does not offer (a track) is offered too, so the menu always
    shows the truth. */
export function outputChoices(strip: Strip, strips: Strip[]): OutputChoice[] {
  const choices: OutputChoice[] = [{ key: "master", label: "Master", routing: { type: "master" } }];
  for (const other of strips)
    if (other.kind === "bus" && other.id !== strip.id)
      choices.push({ key: `bus:${other.id}`, label: other.name, routing: { type: "bus", targetId: other.id } });
  if (!choices.some((c) => c.key === strip.output) && strip.output.startsWith("track:")) {
    const targetId = strip.output.slice("track:".length);
    const target = strips.find((s) => s.id === targetId);
    choices.push({ key: strip.output, label: target?.name ?? `Track ${targetId}`, routing: { type: "track", targetId } });
  }
  choices.push({ key: "none", label: "None", routing: { type: "none" } });
  return choices;
}

/** The pan laws the engine offers, as depths at the centre in dB. */
export const PAN_DEPTHS = [-2.5, -3, -4.5, -6] as const;
export type PanDepth = (typeof PAN_DEPTHS)[number];
export const DEFAULT_PAN_DEPTH: PanDepth = -3;

export function isPanDepth(value: unknown): value is PanDepth {
  return PAN_DEPTHS.includes(value as PanDepth);
}
