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
