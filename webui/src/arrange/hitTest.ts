import type { RegionRect } from "./geometry";

export type RegionZone = "body" | "trimStart" | "trimEnd" | "fadeIn" | "fadeOut";

export interface RegionHit {
  rect: RegionRect;
  zone: RegionZone;
}

/** How close (CSS pixels) the pointer must be to an edge or a fade handle. */
export const EDGE_PX = 6;
/** The band at a region's top where the fade handles sit. */
export const HANDLE_BAND_PX = 12;

/** Where a fade handle sits: the fade's end, inside the region. `fadeInX`/`fadeOutX` are
    the handles' x positions; an empty fade sits at the region's edge. */
export function fadeHandleXs(rect: RegionRect, fadeInPx: number, fadeOutPx: number): { fadeInX: number; fadeOutX: number } {
  return {
    fadeInX: rect.x + Math.min(Math.max(0, fadeInPx), rect.w),
    fadeOutX: rect.x + rect.w - Math.min(Math.max(0, fadeOutPx), rect.w),
  };
}

/** The region part under (x, y). A region under the pointer wins over one whose edge is
    only near it (so where two regions touch, each keeps its own edge), and among those the
    topmost wins. In a region's top band the fade handles win over the edges; elsewhere the
    edges win over the body. A region too narrow for both edges gives its left half to the
    start and its right half to the end. */
export function hitTestRegions(
  rects: readonly RegionRect[],
  x: number,
  y: number,
  fadePx: (rect: RegionRect) => { fadeInPx: number; fadeOutPx: number },
): RegionHit | null {
  for (const slack of [0, EDGE_PX / 2]) {
    for (let i = rects.length - 1; i >= 0; --i) {
      const rect = rects[i];
      if (x < rect.x - slack || x > rect.x + rect.w + slack || y < rect.y || y > rect.y + rect.h) continue;
      return { rect, zone: zoneAt(rect, x, y, fadePx) };
    }
  }
  return null;
}

function zoneAt(rect: RegionRect, x: number, y: number, fadePx: (rect: RegionRect) => { fadeInPx: number; fadeOutPx: number }): RegionZone {
  if (y <= rect.y + HANDLE_BAND_PX) {
    const { fadeInPx, fadeOutPx } = fadePx(rect);
    const { fadeInX, fadeOutX } = fadeHandleXs(rect, fadeInPx, fadeOutPx);
    const toIn = Math.abs(x - fadeInX);
    const toOut = Math.abs(x - fadeOutX);
    if (Math.min(toIn, toOut) <= EDGE_PX) return toIn <= toOut ? "fadeIn" : "fadeOut";
  }
  const fromStart = x - rect.x;
  const fromEnd = rect.x + rect.w - x;
  if (rect.w < EDGE_PX * 3) {
    if (fromStart <= EDGE_PX / 2 || fromEnd <= EDGE_PX / 2) return fromStart <= fromEnd ? "trimStart" : "trimEnd";
    return "body";
  }
  if (fromStart <= EDGE_PX) return "trimStart";
  if (fromEnd <= EDGE_PX) return "trimEnd";
  return "body";
}

/** The cursor that tells what a drag from this zone does. */
export function cursorFor(zone: RegionZone | null): string {
  if (zone === "trimStart" || zone === "trimEnd") return "ew-resize";
  if (zone === "fadeIn" || zone === "fadeOut") return "crosshair";
  if (zone === "body") return "grab";
  return "default";
}
