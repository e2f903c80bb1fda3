import { BridgeError } from "../bridge/errors";
import type { ArrangeState } from "./arrangeState";
import { moveCommands, regionsToSplit, type Placement, type TrimStart } from "./drag";
import type { RegionView, TrackRow } from "./model";
import { snapTicks } from "./snap";

/** Where the arrange view shows a failed action: the track's header row, the ruler (markers,
    seeking, the loop range) or the timeline (regions). */
export const trackPlace = (trackId: string) => `track:${trackId}`;
export const RULER = "ruler";
export const TIMELINE = "timeline";

/** The arrange view's actions. Each sends its commands and leaves the screen to the pushes
    that follow; when one fails, the error is shown where it was taken and the list it
    touched is read back from the native side, so the screen never keeps a guess. */
export function arrangeActions(state: ArrangeState) {
  const { api, context } = state;
  const { store } = context;

  const regionEdit = async (action: () => Promise<unknown>) => {
    const done = await context.act(TIMELINE, async () => {
      await action();
      return true;
    });
    if (!done) void api.regions.resyncList().catch(() => {});
    return done === true;
  };

  const trackEdit = async (trackId: string, action: () => Promise<unknown>) => {
    const done = await context.act(trackPlace(trackId), async () => {
      await action();
      return true;
    });
    if (!done) {
      const tracks = await api.tracks.getAll().catch(() => null);
      if (Array.isArray(tracks)) store.tracks.value = tracks;
    }
    return done === true;
  };

  const selectedRegions = (): RegionView[] => state.regions.value.filter((r) => state.selected.value.has(r.id));
  const playheadTicks = () => store.transport.value?.position.ticks ?? 0;

  return {
    regionEdit,

    // Tracks -------------------------------------------------------------------------
    addTrack: () => context.act(TIMELINE, () => api.tracks.create("audio", "")),
    addBus: () => context.act(TIMELINE, () => api.buses.create("")),
    renameTrack: (row: TrackRow, name: string) => trackEdit(row.id, () => api.tracks.setName(row.id, name)),
    setTrackColor: (row: TrackRow, color: string) => trackEdit(row.id, () => api.tracks.setColor(row.id, color.replace(/^#/, ""))),
    toggleMute: (row: TrackRow) => trackEdit(row.id, () => api.tracks.setMute(row.id, !row.isMuted)),
    toggleSolo: (row: TrackRow) => trackEdit(row.id, () => api.tracks.setSolo(row.id, !row.isSoloed)),
    setGain: (row: TrackRow, gainDb: number) => trackEdit(row.id, () => api.tracks.setGain(row.id, gainDb)),
    setPan: (row: TrackRow, pan: number) => trackEdit(row.id, () => api.tracks.setPan(row.id, pan)),
    moveTrack: (row: TrackRow, newIndex: number) => trackEdit(row.id, () => api.tracks.reorder(row.id, newIndex)),
    deleteTrack: (row: TrackRow) =>
      trackEdit(row.id, async () => {
        if (row.isBus) return api.buses.delete(row.id);
        const reply = await api.tracks.delete(row.id);
        if (!reply.success) throw new BridgeError("NOT_FOUND", "Track not found");
        return reply;
      }),

    // Regions ------------------------------------------------------------------------
    applyMoves: (placements: readonly Placement[]) =>
      regionEdit(async () => {
        const { batch, transfers } = moveCommands(placements, state.regionsById.value);
        if (batch.length > 0) await api.regions.moveBatch(batch);
        for (const t of transfers) await api.regions.transfer(t.regionId, t.newTrackId, t.startTicks, t.endTicks);
      }),
    trimStart: (region: RegionView, trim: TrimStart) =>
      regionEdit(() => api.regions.move(region.id, trim.startTicks, region.endTicks, trim.clipStartOffsetMillis)),
    trimEnd: (region: RegionView, endTicks: number) => regionEdit(() => api.regions.move(region.id, region.startTicks, endTicks, null)),
    /** A fade-in on a region that touches its left neighbour is the crossfade between them. */
    setFadeIn: (region: RegionView, ms: number, crossfade: boolean) =>
      regionEdit(() => (crossfade ? api.regions.setCrossfade(region.id, ms) : api.regions.setFade(region.id, ms, -1))),
    setFadeOut: (region: RegionView, ms: number) => regionEdit(() => api.regions.setFade(region.id, -1, ms)),
    setRegionGain: (region: RegionView, gainDb: number) => regionEdit(() => api.regions.setGain(region.id, gainDb)),
    toggleRegionMute: (region: RegionView) => regionEdit(() => api.regions.setMute(region.id, !region.muted)),
    toggleRegionLoop: (region: RegionView) => regionEdit(() => api.regions.setLoop(region.id, !region.loopEnabled)),

    /** Splits the selected regions at `ticks` (the playhead when not given); with nothing
        selected, every region under the playhead. */
    split: (ticks = playheadTicks()) => {
      const pool = state.selected.value.size > 0 ? selectedRegions() : state.regions.value;
      const cut = regionsToSplit(pool, ticks);
      return regionEdit(async () => {
        for (const region of cut) await api.regions.split(region.id, ticks);
      });
    },
    deleteSelected: () => {
      const doomed = selectedRegions();
      state.selected.value = new Set();
      return regionEdit(async () => {
        for (const region of doomed) await api.regions.delete(region.id);
      });
    },
    selectAll: () => void (state.selected.value = new Set(state.regions.value.map((r) => r.id))),

    // Ruler --------------------------------------------------------------------------
    seek: (ticks: number) => {
      const map = store.tempoMap.value;
      const at = snapTicks(map, ticks, state.snap.value);
      return context.act(RULER, () => context.api.transport.seek({ ticks: at, millis: map.ticksToMillis(at) }));
    },
    setLoop: (fromTicks: number, toTicks: number) => {
      const map = store.tempoMap.value;
      const [a, b] = [fromTicks, toTicks].map((t) => snapTicks(map, t, state.snap.value)).sort((x, y) => x - y);
      if (b <= a) return Promise.resolve(undefined);
      return context.act(RULER, () =>
        context.api.transport.setLoop({ ticks: a, millis: map.ticksToMillis(a) }, { ticks: b, millis: map.ticksToMillis(b) }),
      );
    },
    addMarker: () => {
      const n = store.markers.value.length + 1;
      return context.act(RULER, () => api.markers.add(`Marker ${n}`, playheadTicks()));
    },
    renameMarker: (markerId: string, name: string) => context.act(RULER, () => api.markers.rename(markerId, name)),
    moveMarker: (markerId: string, ticks: number) =>
      context.act(RULER, () => api.markers.move(markerId, snapTicks(store.tempoMap.value, ticks, state.snap.value))),
    deleteMarker: (markerId: string) => context.act(RULER, () => api.markers.delete(markerId)),
  };
}

export type ArrangeActions = ReturnType<typeof arrangeActions>;
