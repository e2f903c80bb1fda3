import type { ParameterDescriptor } from "../plugins/controls/parameterValues";

/** Most blocks a chain holds and most modules one block holds; the program refuses more. */
export const MAX_BLOCKS = 16;
export const MAX_MODULES_PER_BLOCK = 8;
/** Most "delay" modules one chain holds (each owns seconds of memory per channel). */
export const MAX_DELAY_MODULES = 16;

/** One parameter of a module type as the program stores it (default and bounds in the
    stored unit) and as the page shows it: the control's name, unit and kind, and `scale`,
    the factor from the stored value to the shown one (a mix of 0..1 shows as 0..100%). */
export interface ModuleParameter {
  id: string;
  name: string;
  default: number;
  min: number;
  max: number;
  unit: string;
  step: number;
  kind: ParameterDescriptor["kind"];
  labels?: string[];
  scale: number;
}

export interface ModuleType {
  type: string;
  name: string;
  parameters: ModuleParameter[];
}

type Row = [id: string, name: string, value: number, min: number, max: number, unit: string, step: number, extra?: Partial<ModuleParameter>];

const percent = { scale: 100 };
const param = ([id, name, value, min, max, unit, step, extra]: Row): ModuleParameter => ({
  id, name, default: value, min, max, unit, step, kind: "continuous", scale: 1, ...extra,
});

const syncRows = (): Row[] => [
  ["tempoSync", "Sync", 0, 0, 1, "", 1, { kind: "switch" }],
  ["noteValue", "Note", 2, 0, 15, "", 1, { kind: "noteValue" }],
];

const modulation = (type: string, name: string, rateHz: number, feedback: number): ModuleType => ({
  type,
  name,
  parameters: ([
    ["rateHz", "Rate", rateHz, 0.05, 10, "Hz", 0.01],
    ["depth", "Depth", 0.35, 0, 1, "%", 1, percent],
    ["feedback", "Feedback", feedback, -0.85, 0.85, "%", 1, percent],
    ["mix", "Mix", 0.35, 0, 1, "%", 1, percent],
    ...syncRows(),
  ] as Row[]).map(param),
});

/** The fourteen module kinds, in the order the "Add module" menu offers them, with every
    parameter's default and bounds exactly as the program's chain reader applies them. */
export const MODULE_TYPES: ModuleType[] = [
  { type: "eq", name: "EQ", parameters: ([
    ["lowCutHz", "Low cut", 20, 20, 1000, "Hz", 1],
    ["lowGainDb", "Low gain", 0, -12, 12, "dB", 0.1],
    ["lowFreqHz", "Low frequency", 160, 40, 500, "Hz", 1],
    ["midGainDb", "Mid gain", 0, -12, 12, "dB", 0.1],
    ["midFreqHz", "Mid frequency", 1200, 200, 8000, "Hz", 1],
    ["midQ", "Mid Q", 1, 0.1, 10, "", 0.01],
    ["highGainDb", "High gain", 0, -12, 12, "dB", 0.1],
    ["highFreqHz", "High frequency", 8000, 1000, 16000, "Hz", 1],
  ] as Row[]).map(param) },
  { type: "compressor", name: "Compressor", parameters: ([
    ["thresholdDb", "Threshold", -18, -60, 0, "dB", 0.1],
    ["ratio", "Ratio", 3, 1, 20, ":1", 0.1],
    ["attackMs", "Attack", 10, 0.1, 200, "ms", 0.1],
    ["releaseMs", "Release", 120, 5, 2000, "ms", 1],
    ["makeupGainDb", "Makeup gain", 0, -12, 24, "dB", 0.1],
  ] as Row[]).map(param) },
  { type: "limiter", name: "Limiter", parameters: ([
    ["thresholdDb", "Threshold", -1, -24, 0, "dB", 0.1],
    ["releaseMs", "Release", 80, 5, 1000, "ms", 1],
  ] as Row[]).map(param) },
  { type: "gate", name: "Gate", parameters: ([
    ["thresholdDb", "Threshold", -42, -80, 0, "dB", 0.1],
    ["rangeDb", "Range", -60, -80, 0, "dB", 0.1],
    ["attackMs", "Attack", 2, 0.01, 100, "ms", 0.01],
    ["holdMs", "Hold", 40, 0, 500, "ms", 1],
    ["releaseMs", "Release", 120, 5, 2000, "ms", 1],
  ] as Row[]).map(param) },
  { type: "transientShaper", name: "Transient shaper", parameters: ([
    ["attack", "Attack", 0, -1, 1, "%", 1, percent],
    ["sustain", "Sustain", 0, -1, 1, "%", 1, percent],
    ["mix", "Mix", 1, 0, 1, "%", 1, percent],
  ] as Row[]).map(param) },
  { type: "saturator", name: "Saturator", parameters: ([
    ["driveDb", "Drive", 6, 0, 36, "dB", 0.1],
    ["toneHz", "Tone", 8000, 200, 16000, "Hz", 1],
    ["mix", "Mix", 0.5, 0, 1, "%", 1, percent],
  ] as Row[]).map(param) },
  { type: "filter", name: "Filter", parameters: ([
    ["mode", "Mode", 0, 0, 2, "", 1, { kind: "choice", labels: ["Low-pass", "High-pass", "Band-pass"] }],
    ["frequencyHz", "Frequency", 1000, 20, 20000, "Hz", 1],
    ["q", "Q", 0.707, 0.1, 10, "", 0.001],
  ] as Row[]).map(param) },
  { type: "gain", name: "Gain", parameters: ([
    ["gainDb", "Gain", 0, -24, 24, "dB", 0.1],
    ["mix", "Mix", 1, 0, 1, "%", 1, percent],
  ] as Row[]).map(param) },
  { type: "pan", name: "Pan", parameters: ([["pan", "Pan", 0, -1, 1, "pan", 1, percent]] as Row[]).map(param) },
  { type: "delay", name: "Delay", parameters: ([
    ["timeMs", "Time", 250, 1, 5000, "ms", 1],
    ["feedback", "Feedback", 0.25, 0, 0.85, "%", 1, percent],
    ["mix", "Mix", 0.25, 0, 1, "%", 1, percent],
    ...syncRows(),
  ] as Row[]).map(param) },
  { type: "reverb", name: "Reverb", parameters: ([
    ["roomSize", "Room size", 0.35, 0, 1, "%", 1, percent],
    ["damping", "Damping", 0.45, 0, 1, "%", 1, percent],
    ["wet", "Wet", 0.2, 0, 1, "%", 1, percent],
    ["width", "Width", 0.8, 0, 1, "%", 1, percent],
  ] as Row[]).map(param) },
  modulation("chorus", "Chorus", 0.8, 0),
  modulation("flanger", "Flanger", 0.5, 0.15),
  modulation("phaser", "Phaser", 0.6, 0),
];

const byType = new Map(MODULE_TYPES.map((t) => [t.type, t]));

/** The row of a module type (case-sensitive, as the program reads it); undefined for any other text. */
export function moduleType(type: string): ModuleType | undefined {
  return byType.get(type);
}

/** The parameter names a module of `type` may carry: its own, plus the alias "highShelfDb" of an EQ. */
export function acceptedParameterNames(type: string): Set<string> | undefined {
  const row = byType.get(type);
  if (!row) return undefined;
  const names = new Set(row.parameters.map((p) => p.id));
  if (type === "eq") names.add("highShelfDb");
  return names;
}

/** Types the program measures while it plays (gain reduction, input and output peaks):
    their cards show meters. */
export const MEASURED = new Set(["compressor", "limiter", "gate"]);

/** A parameter as the control kit draws it, in the shown unit. */
export function shownDescriptor(p: ModuleParameter): ParameterDescriptor {
  return {
    id: p.id,
    name: p.name,
    min: p.min * p.scale,
    max: p.max * p.scale,
    default: p.default * p.scale,
    step: p.step,
    unit: p.unit,
    kind: p.kind,
    ...(p.labels ? { labels: p.labels } : {}),
  };
}

/** {type: {parameter: [default, min, max]}}: what a generation service is told it may use. */
export function moduleTypesForService(): Record<string, Record<string, [number, number, number]>> {
  const out: Record<string, Record<string, [number, number, number]>> = {};
  for (const t of MODULE_TYPES) out[t.type] = Object.fromEntries(t.parameters.map((p) => [p.id, [p.default, p.min, p.max] as [number, number, number]]));
  return out;
}
