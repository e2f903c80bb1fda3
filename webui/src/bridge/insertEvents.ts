import { isObject } from "./errors";

/** One "insertTelemetry" payload, in the units the pages draw: dB, a correlation of -1..1,
    stereo points of -3.2767..3.2767. Parts the subscription did not ask for are absent. */
export interface InsertTelemetry {
  subscriptionId: string;
  insertId: string;
  timestamp: number;
  gainReductionDb?: number;
  modules?: { blockId: string; moduleIndex: number; gainReductionDb: number }[];
  spectrumDb?: number[];
  spectrumPreDb?: number[];
  stereo?: { points: number[]; correlation: number | null };
  levels?: { inputDb: number; outputDb: number; sidechainDb?: number };
  moduleLevels?: { blockId: string; moduleIndex: number; inputDb: number; outputDb: number }[];
  transportRunning?: boolean;
}

const num = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : null);
const numbers = (value: unknown, scale: number) => (Array.isArray(value) ? value.map((v) => (num(v) ?? 0) / scale) : undefined);

/** The payload, or null when it is not one (no subscription or insert id). */
export function parseInsertTelemetry(data: unknown): InsertTelemetry | null {
  if (!isObject(data) || typeof data.subscriptionId !== "string" || typeof data.insertId !== "string") return null;
  const t: InsertTelemetry = { subscriptionId: data.subscriptionId, insertId: data.insertId, timestamp: num(data.timestamp) ?? 0 };
  if (num(data.gainReductionDb100) !== null) t.gainReductionDb = num(data.gainReductionDb100)! / 100;
  if (Array.isArray(data.modules))
    t.modules = data.modules.filter(isObject).map((m) => ({ blockId: String(m.blockId ?? ""), moduleIndex: num(m.moduleIndex) ?? 0, gainReductionDb: (num(m.gainReductionDb100) ?? 0) / 100 }));
  t.spectrumDb = numbers(data.spectrumDb10, 10);
  t.spectrumPreDb = numbers(data.spectrumPreDb10, 10);
  if (isObject(data.stereo)) t.stereo = { points: numbers(data.stereo.points1e4, 10000) ?? [], correlation: num(data.stereo.correlation1e4) === null ? null : num(data.stereo.correlation1e4)! / 10000 };
  if (isObject(data.levels)) {
    t.levels = { inputDb: (num(data.levels.inputDb100) ?? -12000) / 100, outputDb: (num(data.levels.outputDb100) ?? -12000) / 100 };
    if (num(data.levels.sidechainDb100) !== null) t.levels.sidechainDb = num(data.levels.sidechainDb100)! / 100;
  }
  if (Array.isArray(data.moduleLevels))
    t.moduleLevels = data.moduleLevels.filter(isObject).map((m) => ({
      blockId: String(m.blockId ?? ""), moduleIndex: num(m.moduleIndex) ?? 0, inputDb: (num(m.inputDb100) ?? -12000) / 100, outputDb: (num(m.outputDb100) ?? -12000) / 100,
    }));
  if (typeof data.transportRunning === "boolean") t.transportRunning = data.transportRunning;
  for (const key of Object.keys(t) as (keyof InsertTelemetry)[]) if (t[key] === undefined) delete t[key];
  return t;
}

/** A gesture a plug-in's own editor made on one of its parameters ("insertAutomationRequest"). */
export interface AutomationRequest {
  insertId: string;
  kind: "gestureBegin" | "gestureChange" | "gestureEnd";
  parameterId: string;
  value: number;
  previousValue?: number;
}

const KINDS = ["gestureBegin", "gestureChange", "gestureEnd"];

export function parseAutomationRequest(data: unknown): AutomationRequest | null {
  if (!isObject(data) || typeof data.insertId !== "string" || typeof data.parameterId !== "string" || typeof data.kind !== "string" || !KINDS.includes(data.kind)) return null;
  const value = num(data.value);
  if (value === null) return null;
  const request: AutomationRequest = { insertId: data.insertId, kind: data.kind as AutomationRequest["kind"], parameterId: data.parameterId, value };
  if (data.kind === "gestureBegin" && num(data.previousValue) !== null) request.previousValue = num(data.previousValue)!;
  return request;
}
