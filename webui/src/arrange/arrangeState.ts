import { computed, effect, signal } from "@preact/signals";
import type { AppContext } from "../app/context";
import type { BridgeApi } from "../bridge/api";
import { readLocalJson } from "../bridge/snapshots";
import { defaultView, type TimelineView } from "./geometry";
import { regionViewOf, trackRowsOf, withLaneRows, type RegionView, type TrackRow } from "./model";
import type { Region } from "../state/types";
import { PeaksCache, peaksPathFor } from "./peaksCache";
import { LiveTakes } from "./liveTakes";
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
  const follow = signal(context.preferences.values.peek().followPlayback);
  const selected = signal<Set<string>>(new Set());
  /** Regions as a drag would leave them, drawn instead of the listed ones until the drag ends. */
  const preview = signal<Map<string, RegionView> | null>(null);
  /** Where a native file drag is over the timeline (client coordinates), or null. */
  const fileDrag = signal<{ clientX: number; clientY: number } | null>(null);
  /** The track last worked on (a header clicked, a region selected): where Insert > New MIDI
      Region puts its region. */
  const currentTrackId = signal<string | null>(null);
  /** The timeline's canvas, for turning client coordinates into timeline positions. */
  let timeline: HTMLElement | null = null;

  /** The tracks whose automation lanes show under them. */
  const lanesShown = signal<ReadonlySet<string>>(new Set());
  const trackRows = computed(() => trackRowsOf(store.tracks.value));
  /** What the view shows row by row: each track, then its shown lanes. */
  const rows = computed(() => withLaneRows(trackRows.value, lanesShown.value));
  /** The track the user picked in the headers (for Paste and Delete Track). */
  const selectedTrack = signal<string | null>(null);
  /** The header column's width while its edge is dragged; the preference otherwise. */
  const headerDrag = signal<number | null>(null);
  const headerWidth = computed(() => headerDrag.value ?? context.preferences.values.value.headerWidth);
  /** The open context menu of a region or a track header. */
  const contextMenu = signal<ContextMenuRequest | null>(null);
  /** A region plays on its own ("Play region"): Escape stops it. */
  const auditioning = signal(false);
  /** A track about to be deleted, waiting for the user's answer. */
  const deleting = signal<TrackRow | null>(null);
  /** The track whose I/O Settings are open, and where its popover shows (client pixels). */
  const ioSettings = signal<{ trackId: string; x: number; y: number } | null>(null);
  /** The on-screen keyboard shows under the timeline. */
  const keyboardShown = signal(false);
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
  /** The waveforms of the takes being recorded, joined from the pushes' peak deltas. */
  const liveTakes = new LiveTakes();
  const liveTakesRevision = signal(0);
  const stopLiveTakes = effect(() => {
    liveTakes.accept(store.regions.value.regions);
    liveTakesRevision.value = liveTakes.revision;
  });

  /** What a track holds that a deletion would take along. */
  const trackContents = (row: TrackRow) => {
    const regions = store.regions.peek().regions.filter((r) => String(r.trackId) === row.id).length;
    const sends = store.sends.peek().filter((s) => String(s.sourceTrackId) === row.id || String(s.destinationTrackId) === row.id).length;
    const lanes = row.automationLanes.length;
    return { regions, sends, lanes, total: regions + sends + lanes };
  };
  const deleteTrack: { current: ((row: TrackRow) => Promise<unknown>) | null } = { current: null };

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
  // A selected region makes its track the current one.
  const stopFollowing = effect(() => {
    const first = [...selected.value][0];
    const region = first !== undefined ? regionsById.peek().get(first) : undefined;
    if (region) currentTrackId.value = region.trackId;
  });
  const stopTracking = effect(() => {
    const loop = store.transport.value?.loop;
    pushedAt.value = performance.now();
    if (loop) loopRange.value = { startMs: loop.start.millis, endMs: loop.end.millis };
  });

  return {
    context,
    api,
    trackRows,
    lanesShown,
    selectedTrack,
    headerDrag,
    headerWidth,
    contextMenu,
    deleting,
    ioSettings,
    keyboardShown,
    auditioning,
    /** Shows or hides a track's automation lanes. */
    toggleLanes: (trackId: string) => {
      const next = new Set(lanesShown.peek());
      if (next.has(trackId)) next.delete(trackId);
      else next.add(trackId);
      lanesShown.value = next;
    },
    /** Deletes a track, asking first when it holds regions, sends or lanes (and the user
        wants to be asked); `deleting` holds the question. */
    askToDeleteTrack: (row: TrackRow) => {
      const holds = trackContents(row);
      if (holds.total > 0 && context.preferences.values.peek().askBeforeDeletingTrack) deleting.value = row;
      else void deleteTrack.current?.(row);
    },
    /** Set by the view: the action that deletes a track. */
    deleteTrack,
    trackContents,
    view,
    snap,
    follow,
    selected,
    currentTrackId,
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
    liveTakes,
    liveTakesRevision,
    pushedAt,
    loopRange,
    dispose: () => (stopTracking(), stopPruning(), stopFollowing(), stopLiveTakes()),
    setTimelineElement: (element: HTMLElement | null) => void (timeline = element),
    timelineElement: () => timeline,
  };
}

export type ArrangeState = ReturnType<typeof createArrangeState>;

/** A context menu asked for at a point: of the selected regions, or of a track header. */
export type ContextMenuRequest =
  | { kind: "regions"; at: { x: number; y: number }; pointerTicks: number | null; opener: HTMLElement | null }
  | { kind: "track"; trackId: string; at: { x: number; y: number }; opener: HTMLElement | null };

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
