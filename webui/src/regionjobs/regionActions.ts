/** The entries of the region actions, in menu order, and why one cannot be chosen for a
    region right now. */

export type RegionActionId = "invert" | "stretch" | "analyze" | "warp" | "details" | "export";

export const regionActionLabels: Record<RegionActionId, string> = {
  invert: "Invert phase",
  stretch: "Time stretch and pitch…",
  analyze: "Detect tempo and key",
  warp: "Warp to session tempo…",
  details: "Waveform and loudness…",
  export: "Export audio…",
};

export const regionActionOrder: RegionActionId[] = ["invert", "stretch", "analyze", "warp", "details", "export"];

export interface RegionFacts {
  isMidi: boolean;
  audioMissing: boolean;
  /** An invert or stretch of the region is running. */
  beingProcessed: boolean;
}

export function disabledReason(action: RegionActionId, region: RegionFacts): string | null {
  if (region.isMidi) return "Only audio regions have audio to work on";
  if (region.audioMissing) return "The region's audio file is missing";
  if ((action === "invert" || action === "stretch" || action === "warp") && region.beingProcessed) return "Already being processed";
  return null;
}

/** One entry of the region actions as a menu shows it. */
export interface RegionActionEntry {
  id: RegionActionId;
  label: string;
  /** Why it cannot be chosen now; null when it can. */
  unavailableReason: string | null;
}

const ONE_REGION_ONLY = "Works on one region at a time. Select just one region to use it.";

/** The region actions for the regions a menu was opened on, in menu order. "Waveform and
    loudness…" shows several regions together and needs every one of them to have audio;
    the others work on one region. */
export function regionActionEntries(regions: readonly RegionFacts[]): RegionActionEntry[] {
  return regionActionOrder.map((id) => {
    const reasons = regions.map((region) => disabledReason(id, region));
    const unavailableReason =
      regions.length === 0
        ? "Select a region first."
        : id !== "details" && regions.length > 1
          ? ONE_REGION_ONLY
          : reasons.find((reason) => reason !== null) ?? null;
    return { id, label: regionActionLabels[id], unavailableReason };
  });
}
