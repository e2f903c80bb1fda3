/** One parameter of a built-in plug-in as its editor shows it. */
export interface ParameterDescriptor {
  id: string;
  name: string;
  min: number;
  max: number;
  default: number;
  step: number;
  /** "dB", ":1", "ms", "s", "Hz", "%", "°", "pan", "" (switches, choices, note values), or any
      other unit written after the number ("oct", "ct", "dB/oct"). */
  unit: string;
  kind: "continuous" | "switch" | "choice" | "noteValue";
  /** The choice labels, by index. */
  labels?: string[];
}

/** The 16 tempo-sync note values, by the index the note-value parameters hold; D is dotted, T a triplet. */
export const NOTE_VALUE_LABELS = ["1/16", "1/8", "1/4", "1/2", "1/1", "1/16D", "1/8D", "1/4D", "1/2D", "1/16T", "1/8T", "1/4T", "1/2T", "1/32", "2/1", "4/1"];

/** Their lengths in quarter-note beats. */
export const NOTE_VALUE_BEATS = [0.25, 0.5, 1, 2, 4, 0.375, 0.75, 1.5, 3, 1 / 6, 1 / 3, 2 / 3, 4 / 3, 0.125, 8, 16];

/** Digits after the point that the step shows (0.5 → 1, 0.01 → 2, 100 → 0). */
export function decimalsOf(step: number): number {
  if (!(step > 0) || step >= 1) return 0;
  return Math.min(6, Math.ceil(-Math.log10(step) - 1e-9));
}

export function clampToRange(p: ParameterDescriptor, value: number): number {
  return Math.min(p.max, Math.max(p.min, value));
}

/** The nearest value on the parameter's step grid (counted from its minimum), within range. */
export function snapToStep(p: ParameterDescriptor, value: number): number {
  const clamped = clampToRange(p, value);
  if (!(p.step > 0)) return clamped;
  const snapped = p.min + Math.round((clamped - p.min) / p.step) * p.step;
  return clampToRange(p, Number(snapped.toFixed(decimalsOf(p.step) + 2)));
}

/** A switch counts as on at 0.5 or more. */
export const isOn = (value: number) => value >= 0.5;

/** An index parameter's label; an index outside the labels reads as the nearest one. */
function labelAt(labels: string[], value: number): string {
  return labels[Math.min(labels.length - 1, Math.max(0, Math.round(value)))] ?? "";
}

/** What the page writes for a value: "-24.0 dB", "+3.0 dB", "4.0:1", "250 ms", "1.50 s",
    "2.5 kHz", "42%", "180°", "centre", "30% left", "1/8D", "On". */
export function formatValue(p: ParameterDescriptor, value: number): string {
  if (p.kind === "switch") return isOn(value) ? "On" : "Off";
  if (p.kind === "choice") return labelAt(p.labels ?? [], value);
  if (p.kind === "noteValue") return labelAt(NOTE_VALUE_LABELS, value);
  const digits = decimalsOf(p.step);
  switch (p.unit) {
    case "dB": {
      if (value <= -100) return "-∞";
      const text = Math.abs(value).toFixed(Math.max(1, digits));
      return `${value < 0 && Number(text) !== 0 ? "-" : value > 0 && Number(text) !== 0 ? "+" : ""}${text} dB`;
    }
    case ":1":
      return `${value.toFixed(Math.max(1, digits))}:1`;
    case "ms":
      return value >= 1000 ? `${(value / 1000).toFixed(2)} s` : `${value.toFixed(digits)} ms`;
    case "s":
      return `${value.toFixed(Math.max(1, digits))} s`;
    case "Hz":
      return value >= 1000 ? `${Number((value / 1000).toFixed(2))} kHz` : `${value.toFixed(digits)} Hz`;
    case "pan":
      return Math.round(value) === 0 ? "centre" : `${Math.abs(Math.round(value))}% ${value < 0 ? "left" : "right"}`;
    case "%":
    case "°":
      return `${value.toFixed(digits)}${p.unit}`;
    default:
      // Any other unit ("oct", "ct", "dB/oct") follows the number after a space.
      return p.unit ? `${value.toFixed(digits)} ${p.unit}` : value.toFixed(digits);
  }
}

/** A typed value, with or without its unit ("-30", "-30 dB", "1.5 s", "2.5k", "4:1", "1/8D",
    "30% left", "on"); null when the text is no value of this parameter. The result is
    within range but not snapped: a typed value stands as typed. */
export function parseValue(p: ParameterDescriptor, typed: string): number | null {
  const text = typed.trim().replace(/−/g, "-");
  if (text === "") return null;
  const lower = text.toLowerCase();

  if (p.kind === "switch") {
    if (["on", "yes", "1", "true"].includes(lower)) return 1;
    if (["off", "no", "0", "false"].includes(lower)) return 0;
    return null;
  }
  const labels = p.kind === "choice" ? p.labels ?? [] : p.kind === "noteValue" ? NOTE_VALUE_LABELS : null;
  if (labels) {
    const index = labels.findIndex((label) => label.toLowerCase() === lower);
    if (index >= 0) return clampToRange(p, index);
    return null;
  }

  if (p.unit === "dB" && (lower === "-∞" || lower === "-inf")) return p.min;
  if (p.unit === "pan") {
    if (lower === "centre" || lower === "center" || lower === "c") return 0;
    const side = /^(\d+(?:\.\d+)?)\s*%?\s*(left|right|l|r)$/.exec(lower);
    if (side) return clampToRange(p, Number(side[1]) * (side[2].startsWith("l") ? -1 : 1));
  }

  const match = /^([+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)\s*(.*)$/.exec(lower);
  if (!match) return null;
  let value = Number(match[1]);
  const unit = match[2].replace(/\s+/g, "");
  if (!Number.isFinite(value)) return null;

  const scale: Record<string, Record<string, number>> = {
    dB: { "": 1, db: 1 },
    ":1": { "": 1, ":1": 1 },
    ms: { "": 1, ms: 1, s: 1000 },
    s: { "": 1, s: 1, ms: 0.001 },
    Hz: { "": 1, hz: 1, k: 1000, khz: 1000 },
    "%": { "": 1, "%": 1 },
    "°": { "": 1, "°": 1, deg: 1 },
    pan: { "": 1, "%": 1 },
  };
  const factor = (scale[p.unit] ?? { "": 1, [p.unit.toLowerCase().replace(/\s+/g, "")]: 1 })[unit];
  if (factor === undefined) return null;
  value *= factor;
  return clampToRange(p, value);
}

/** Where a key moves a knob: arrows by one step, Page Up/Down by ten, Home/End to the ends;
    null for any other key. */
export function steppedValue(p: ParameterDescriptor, value: number, key: string): number | null {
  const step = p.step > 0 ? p.step : (p.max - p.min) / 100;
  const by = (steps: number) => snapToStep(p, value + steps * step);
  switch (key) {
    case "ArrowUp":
    case "ArrowRight":
    case "+":
      return by(1);
    case "ArrowDown":
    case "ArrowLeft":
    case "-":
      return by(-1);
    case "PageUp":
      return by(10);
    case "PageDown":
      return by(-10);
    case "Home":
      return p.min;
    case "End":
      return p.max;
    default:
      return null;
  }
}

/** The value a vertical drag gives: the whole range over `pixelsForRange` pixels (upward
    raises), snapped to the step. */
export function draggedValue(p: ParameterDescriptor, startValue: number, pixelsUp: number, pixelsForRange = 200): number {
  return snapToStep(p, startValue + ((p.max - p.min) * pixelsUp) / pixelsForRange);
}
