import type { RegionRect } from "./geometry";

/** The selection after a press on a region: shift adds or removes it; a plain press on a
    selected region keeps the group (it may be dragged together); on another region it
    selects only that one. */
export function selectOnPress(selected: ReadonlySet<string>, id: string, shift: boolean): Set<string> {
  if (shift) {
    const next = new Set(selected);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    return next;
  }
  return selected.has(id) ? new Set(selected) : new Set([id]);
}

/** A plain click (press and release without a drag) on a region of a group selects just
    that region. */
export function selectOnClick(selected: ReadonlySet<string>, id: string, shift: boolean): Set<string> {
  return shift ? new Set(selected) : new Set([id]);
}

export interface Box {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

/** The regions a rubber band touches, added to `base` (the selection at the press when
    shift was held, otherwise nothing). The box may be drawn in any direction. */
export function selectInBox(rects: readonly RegionRect[], box: Box, base: ReadonlySet<string>): Set<string> {
  const left = Math.min(box.x0, box.x1);
  const right = Math.max(box.x0, box.x1);
  const top = Math.min(box.y0, box.y1);
  const bottom = Math.max(box.y0, box.y1);
  const next = new Set(base);
  for (const rect of rects)
    if (rect.x <= right && rect.x + rect.w >= left && rect.y <= bottom && rect.y + rect.h >= top) next.add(rect.region.id);
  return next;
}

/** The selection without ids that are no longer in the list. */
export function pruneSelection(selected: ReadonlySet<string>, exists: (id: string) => boolean): Set<string> {
  const next = new Set<string>();
  for (const id of selected) if (exists(id)) next.add(id);
  return next.size === selected.size ? (selected as Set<string>) : next;
}
