import type { PopupItem } from "../ui/PopupMenu";
import type { RegionView } from "./model";

type Takes = Pick<RegionView, "takeCount" | "activeTake">;

const currentOf = (region: Takes) => Math.min(Math.max(region.activeTake, 0), region.takeCount - 1);

/** "Take 2 of 3" for a region recorded over a loop; null for a region of one take or none. */
export function takeLabel(region: Takes): string | null {
  return region.takeCount < 2 ? null : `Take ${currentOf(region) + 1} of ${region.takeCount}`;
}

/** The region menu's choice of take: one radio item per take when the menu was opened on one
    region with takes, the playing one checked. Choosing the playing take does nothing. */
export function takeMenuItems(regions: readonly RegionView[], choose: (region: RegionView, takeIndex: number) => unknown): PopupItem[] {
  const region = regions.length === 1 ? regions[0] : undefined;
  if (!region || region.takeCount < 2) return [];
  const current = currentOf(region);
  return Array.from({ length: region.takeCount }, (_, index) => ({
    label: `Take ${index + 1}`,
    checked: index === current,
    separator: index === 0,
    run: () => (index === current ? undefined : choose(region, index)),
  }));
}
