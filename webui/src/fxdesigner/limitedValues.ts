import { isObject } from "../bridge/errors";

/** Shortest text of a number ("20", "0.85"). */
const numberText = (value: number) => String(Number(value.toPrecision(12)));

const close = (a: number, b: number) => Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(a), Math.abs(b));

/** Each number the program limited when it stored a chain: the sent chain (as the service
    proposed it) against the stored one, block by block and module by module, as
    "ratio 50 → 20" ("volumeDb -100 → -60" for a block's own values). True and false sent
    for a sync switch or note value count as 1 and 0. */
export function limitedValues(sent: unknown, stored: unknown): string[] {
  if (!Array.isArray(sent) || !Array.isArray(stored)) return [];
  const lines: string[] = [];
  const compare = (name: string, a: unknown, b: unknown) => {
    const given = typeof a === "boolean" ? Number(a) : a;
    if (typeof given === "number" && typeof b === "number" && Number.isFinite(given) && !close(given, b)) lines.push(`${name} ${numberText(given)} → ${numberText(b)}`);
  };
  sent.forEach((block, b) => {
    const kept = stored[b];
    if (!isObject(block) || !isObject(kept)) return;
    compare("volumeDb", block.volumeDb, kept.volumeDb);
    compare("pan", block.pan, kept.pan);
    if (!Array.isArray(block.modules) || !Array.isArray(kept.modules)) return;
    block.modules.forEach((module, m) => {
      const keptModule = kept.modules instanceof Array ? kept.modules[m] : undefined;
      if (!isObject(module) || !isObject(keptModule) || !isObject(module.params) || !isObject(keptModule.params)) return;
      const keptParams = keptModule.params;
      for (const [name, value] of Object.entries(module.params)) {
        // An EQ's "highShelfDb" is stored as its high gain.
        const storedName = name === "highShelfDb" && !("highGainDb" in module.params) ? "highGainDb" : name;
        if (name === "highShelfDb" && storedName !== "highGainDb") continue;
        compare(name, value, keptParams[storedName]);
      }
    });
  });
  return lines;
}
