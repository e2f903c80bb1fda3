import type { SendJson } from "../../bridge/families/sends";
import type { Strip } from "../strips";

/** The sends a strip feeds, in the order the page lists them (their slot). */
export function sendsOf(stripId: string, sends: readonly SendJson[]): SendJson[] {
  return sends.filter((send) => String(send.sourceTrackId) === stripId).sort((a, b) => a.slotIndex - b.slotIndex);
}

/** The buses a strip may send to: every bus but itself. The master takes no sends. */
export function sendDestinations(strip: Strip, strips: readonly Strip[]): Strip[] {
  if (strip.kind === "master") return [];
  return strips.filter((other) => other.kind === "bus" && other.id !== strip.id);
}

/** The names of what feeds a bus: the rows that output to it and the sources of its sends. */
export function feedersOf(bus: Strip, strips: readonly Strip[], sends: readonly SendJson[]): string[] {
  const ids = new Set<string>();
  for (const strip of strips) if (strip.output === `bus:${bus.id}`) ids.add(strip.id);
  for (const send of sends) if (String(send.destinationTrackId) === bus.id) ids.add(String(send.sourceTrackId));
  return strips.filter((strip) => ids.has(strip.id)).map((strip) => strip.name);
}
