import type { PopupItem } from "../ui/PopupMenu";
import type { RegionView } from "./model";

/** What the region context menu was opened on: the selected regions, and where the
    pointer was in ticks (null when opened from the keyboard). */
export interface RegionMenuTarget {
  regions: readonly RegionView[];
  pointerTicks: number | null;
}

/** Entries another feature adds to the region context menu, below the page's own
    (region jobs add theirs so): asked each time the menu opens. */
export type RegionMenuProvider = (target: RegionMenuTarget) => PopupItem[];

export function createRegionMenuEntries() {
  const providers = new Set<RegionMenuProvider>();
  return {
    /** Adds entries; answers the function that takes them away. */
    add(provider: RegionMenuProvider): () => void {
      providers.add(provider);
      return () => void providers.delete(provider);
    },
    entriesFor(target: RegionMenuTarget): PopupItem[] {
      return [...providers].flatMap((provide) => provide(target));
    },
  };
}

export type RegionMenuEntries = ReturnType<typeof createRegionMenuEntries>;
