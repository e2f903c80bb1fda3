import type { InsertTelemetry } from "../bridge/insertEvents";

/** The live readings of one module: gain reduction in dB (compressor, limiter, gate) and
    input and output peaks in dBFS; a part not reported yet is absent. */
export interface ModuleReading {
  gainReductionDb?: number;
  inputDb?: number;
  outputDb?: number;
}

export type ModuleReadings = ReadonlyMap<string, ModuleReading>;

/** Readings are keyed by the block's id and the module's place in it. */
export const readingKey = (blockId: string, moduleIndex: number) => `${blockId}#${moduleIndex}`;

/** The readings after one telemetry payload: what it reports replaces the module's last
    reading of that part; modules it does not mention keep theirs. */
export function withTelemetry(readings: ModuleReadings, telemetry: InsertTelemetry): ModuleReadings {
  if (!telemetry.modules && !telemetry.moduleLevels) return readings;
  const next = new Map(readings);
  const update = (blockId: string, moduleIndex: number, part: ModuleReading) => {
    const key = readingKey(blockId, moduleIndex);
    next.set(key, { ...next.get(key), ...part });
  };
  for (const m of telemetry.modules ?? []) update(m.blockId, m.moduleIndex, { gainReductionDb: m.gainReductionDb });
  for (const m of telemetry.moduleLevels ?? []) update(m.blockId, m.moduleIndex, { inputDb: m.inputDb, outputDb: m.outputDb });
  return next;
}
