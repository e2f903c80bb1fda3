import { computed, effect, signal } from "@preact/signals";
import type { AppContext } from "../app/context";
import type { BridgeApi } from "../bridge/api";
import { readLocalJson } from "../bridge/snapshots";
import { defaultView, type TimelineView } from "./geometry";
import { regionViewOf, trackRowsOf, type RegionView } from "./model";
import type { Region } from "../state/types";
import { PeaksCache, peaksPathFor } from "./peaksCache";
import { RegionIndexer } from "./regionIndex";
import { pruneSelection } from "./selection";
import type { SnapMode } from "./snap";

/** The arrange view's own state: what it shows (zoom, scroll, snap, follow playback), the
    selection, and a preview of regions while a drag is under way. The tracks and regions
    themselves are always the native lists of the store. */
export function createArrangeState(context: AppContext) {
  const api = context.api;
  const store = context.store;

  const view = signal<TimelineView>(defaultView);
  const snap = signal<SnapMode>("bar");
  const follow = signal(true);
  const selected = signal<Set<string>>(new Set());
  /** Regions as a drag would leave them, drawn instead of the listed ones until the drag ends. */
  const preview = signal<Map<string, RegionView> | null>(null);
  /** Where a native file drag is over the timeline (client coordinates), or null. */
  const fileDrag = signal<{ clientX: number; clientY: number } | null>(null);
  /** The timeline's canvas, for turning client coordinates into timeline positions. */
  let timeline: HTMLElement | null = null;

  const rows = computed(() => trackRowsOf(store.tracks.value));
  /** The vertical part of the view alone, for what does not move with time. */
  const laneHeight = computed(() => view.value.laneHeight);
  const scrollY = computed(() => view.value.scrollY);
  // A delta keeps the objects of the regions it did not touch, so only changed ones are read again.
  const read = new WeakMap<object, RegionView | null>();
  const viewOf = (region: Region) => {
    let view = read.get(region);
    if (view === undefined) read.set(region, (view = regionViewOf(region)));
    return view;
  };
  /** The rows' ids, the same array while they stay the same (a fader move changes the
      track list, not the rows the regions sit in). */
  let lastRowIds: readonly string[] = [];
  const rowIds = computed(() => {
    const ids = rows.value.map((row) => row.id);
    if (ids.length !== lastRowIds.length || ids.some((id, i) => id !== lastRowIds[i])) lastRowIds = ids;
    return lastRowIds;
  });
  const indexer = new RegionIndexer(viewOf);
  /** The regions by id and sorted in their rows; a delta updates only what it names. */
  const indexed = computed(() => indexer.update(store.regions.value, rowIds.value));
  /** The regions in list order (made when asked for: the drawing works from `indexed`). */
  const regions = computed(() => store.regions.value.regions.flatMap((r) => viewOf(r) ?? []));
  const regionsById = computed(() => indexed.value.byId);

  const peaks = new PeaksCache(peaksLoader(api, context.bridge.resourceRoot));

  /** When the last transport state arrived (performance.now() ms), to move the playhead
      on between pushes. */
  const pushedAt = signal(0);
  /** The loop range last set: the transport reports none while looping is off, and the
      ruler still shows where it would loop. */
  const loopRange = signal<{ startMs: number; endMs: number } | null>(null);
  // Regions that left the list leave the selection.
  const stopPruning = effect(() => {
    const byId = regionsById.value;
    const pruned = pruneSelection(selected.peek(), (id) => byId.has(id));
    if (pruned !== selected.peek()) selected.value = pruned;
  });
  const stopTracking = effect(() => {
    const loop = store.transport.value?.loop;
    pushedAt.value = performance.now();
    if (loop) loopRange.value = { startMs: loop.start.millis, endMs: loop.end.millis };
  });

  return {
    context,
    api,
    view,
    snap,
    follow,
    selected,
    preview,
    fileDrag,
    rows,
    laneHeight,
    scrollY,
    regions,
    regionsById,
    indexed,
    /** The rows as a drag's preview leaves them. */
    previewIndex: (changed: ReadonlyMap<string, RegionView>) => indexer.overlay(changed),
    peaks,
    pushedAt,
    loopRange,
    dispose: () => (stopTracking(), stopPruning()),
    setTimelineElement: (element: HTMLElement | null) => void (timeline = element),
    timelineElement: () => timeline,
  };
}

export type ArrangeState = ReturnType<typeof createArrangeState>;

/** Peaks come from the file a region names; otherwise the page writes one for the clip's
    source file into the data folder and reads that. */
function peaksLoader(api: BridgeApi, resourceRoot: string) {
  let dataDir: Promise<string> | null = null;
  return async (clipId: string, peaksFile: string | null) => {
    if (peaksFile) return readLocalJson(resourceRoot, peaksFile);
    const clips = await api.clips.getAll();
    const clip = Array.isArray(clips) ? clips.find((c) => c && c.id === clipId) : undefined;
    if (!clip || typeof clip.url !== "string" || !clip.url.startsWith("/")) return null;
    dataDir ??= api.fs.getAppDataDir().then((reply) => reply.path);
    const output = peaksPathFor(await dataDir, clipId);
    const written = await api.audio.writePeaksFile(clip.url, output);
    return written.success ? readLocalJson(resourceRoot, output) : null;
  };
}
