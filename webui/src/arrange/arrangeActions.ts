import { listOrNothing, readUnlessPushed } from "../state/store";
import { BridgeError } from "../bridge/errors";
import type { ArrangeState } from "./arrangeState";
import { moveCommands, regionsToSplit, type Placement, type TrimStart } from "./drag";
import type { RegionView, TrackRow } from "./model";
import { snapTicks } from "./snap";
import { channelPansFor } from "./headerPan";
import { MARKERS, SENDS, TRACKS, TRANSPORT } from "../state/sessionScope";
import type { InputRouting } from "../bridge/families/tracks";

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

  /** An edit of regions on `trackIds`, as one undo step; after a refusal the list is read
      again so the screen never keeps a guess. */
  const regionEdit = async (label: string, trackIds: readonly string[], action: () => Promise<unknown>) => {
    const done = await context.edit(TIMELINE, label, [...new Set(trackIds)], async () => {
      await action();
      return true;
    });
    if (!done) void api.regions.resyncList().catch(() => {});
    return done === true;
  };

  /** An edit of one track's row, shown under its header when refused. */
  const trackEdit = async (trackId: string, label: string, action: () => Promise<unknown>, parts: readonly string[] = [trackId]) => {
    const done = await context.edit(trackPlace(trackId), label, parts, async () => {
      await action();
      return true;
    });
    if (!done) {
      await readUnlessPushed(store.tracks, listOrNothing<typeof store.tracks.value>(api.tracks.getAll()));
    }
    return done === true;
  };

  const selectedRegions = (): RegionView[] => state.regions.value.filter((r) => state.selected.value.has(r.id));
  const playheadTicks = () => store.transport.value?.position.ticks ?? 0;
  const tracksOf = (regions: readonly RegionView[]) => regions.map((r) => r.trackId);
  const map = () => store.tempoMap.value;
  const at = (ticks: number) => ({ ticks, millis: map().ticksToMillis(ticks) });

  return {
    regionEdit,

    // Tracks -------------------------------------------------------------------------
    addTrack: () => context.edit(TIMELINE, "Add track", [TRACKS], () => api.tracks.create("audio", "")),
    /** An instrument track (MIDI regions, an instrument in its first slot), made current. */
    addInstrumentTrack: () =>
      context.edit(TIMELINE, "Add instrument track", [TRACKS], async () => {
        const made = await api.tracks.create("midi", "", 2);
        if (made && made.id !== undefined) state.currentTrackId.value = String(made.id);
        return made;
      }),
    addBus: () => context.edit(TIMELINE, "Add bus", [TRACKS], () => api.buses.create("")),
    renameTrack: (row: TrackRow, name: string) => trackEdit(row.id, "Rename track", () => api.tracks.setName(row.id, name)),
    setTrackColor: (row: TrackRow, color: string) => trackEdit(row.id, "Change track colour", () => api.tracks.setColor(row.id, color.replace(/^#/, ""))),
    toggleMute: (row: TrackRow) => trackEdit(row.id, row.isMuted ? "Unmute track" : "Mute track", () => api.tracks.setMute(row.id, !row.isMuted)),
    /** Arming is not an edit of the session: no undo step; a refusal shows under the header. */
    toggleArm: (row: TrackRow) => context.act(trackPlace(row.id), () => api.tracks.setArm(row.id, !row.isArmed)),
    toggleInputMonitor: (row: TrackRow) =>
      trackEdit(row.id, row.inputMonitor ? "Stop monitoring input" : "Monitor input", () => api.tracks.setInputMonitor(row.id, !row.inputMonitor)),
    setInput: (row: TrackRow, routing: InputRouting | null) => trackEdit(row.id, "Change input", () => api.tracks.setInputRouting(row.id, routing)),
    toggleSolo: (row: TrackRow) => trackEdit(row.id, row.isSoloed ? "Unsolo track" : "Solo track", () => api.tracks.setSolo(row.id, !row.isSoloed)),
    setGain: (row: TrackRow, gainDb: number) => trackEdit(row.id, "Change volume", () => api.tracks.setGain(row.id, gainDb)),
    /** The header's pan: a mono track's pan, or both channel pans of a stereo track. */
    setPan: (row: TrackRow, pan: number) =>
      trackEdit(row.id, "Change pan", async () => {
        if (row.channelCount < 2) return api.tracks.setPan(row.id, pan, -1);
        const [left, right] = channelPansFor(row.channelPans, pan);
        await api.tracks.setPan(row.id, left, 0);
        return api.tracks.setPan(row.id, right, 1);
      }),
    moveTrack: (row: TrackRow, newIndex: number) => trackEdit(row.id, "Move track", () => api.tracks.reorder(row.id, newIndex), [TRACKS]),
    /** Deletes a track or bus with its regions, sends and lanes (its lanes first, so none
        stays stored under it); one step. */
    deleteTrack: (row: TrackRow) =>
      trackEdit(
        row.id,
        row.isBus ? "Delete bus" : "Delete track",
        async () => {
          for (const lane of row.automationLanes) await context.bridge.call("automation.deleteLane", { laneId: String(lane.id) });
          if (row.isBus) return api.buses.delete(row.id);
          const reply = await api.tracks.delete(row.id);
          if (!reply.success) throw new BridgeError("NOT_FOUND", "Track not found");
          return reply;
        },
        [row.id, TRACKS, SENDS],
      ),

    // Regions ------------------------------------------------------------------------
    applyMoves: (placements: readonly Placement[]) =>
      regionEdit(placements.length > 1 ? "Move regions" : "Move region", placements.flatMap((p) => [p.fromTrackId, p.trackId]), async () => {
        const { batch, transfers } = moveCommands(placements, state.regionsById.value);
        if (batch.length > 0) await api.regions.moveBatch(batch);
        for (const t of transfers) await api.regions.transfer(t.regionId, t.newTrackId, t.startTicks, t.endTicks);
      }),
    trimStart: (region: RegionView, trim: TrimStart) =>
      regionEdit("Trim region", [region.trackId], () => api.regions.move(region.id, trim.startTicks, region.endTicks, trim.clipStartOffsetMillis)),
    trimEnd: (region: RegionView, endTicks: number) =>
      regionEdit("Trim region", [region.trackId], () => api.regions.move(region.id, region.startTicks, endTicks, null)),
    /** A fade-in on a region that touches its left neighbour is the crossfade between them. */
    setFadeIn: (region: RegionView, ms: number, crossfade: boolean) =>
      regionEdit(crossfade ? "Change crossfade" : "Change fade", [region.trackId], () =>
        crossfade ? api.regions.setCrossfade(region.id, ms) : api.regions.setFade(region.id, ms, -1),
      ),
    setFadeOut: (region: RegionView, ms: number) => regionEdit("Change fade", [region.trackId], () => api.regions.setFade(region.id, -1, ms)),
    setRegionGain: (region: RegionView, gainDb: number) => regionEdit("Change region gain", [region.trackId], () => api.regions.setGain(region.id, gainDb)),
    toggleRegionMute: (region: RegionView) =>
      regionEdit(region.muted ? "Unmute region" : "Mute region", [region.trackId], () => api.regions.setMute(region.id, !region.muted)),
    toggleRegionLoop: (region: RegionView) =>
      regionEdit(region.loopEnabled ? "Stop looping region" : "Loop region", [region.trackId], () => api.regions.setLoop(region.id, !region.loopEnabled)),
    setRegionColour: (regions: readonly RegionView[], colour: string) =>
      regionEdit("Change region colour", tracksOf(regions), async () => {
        for (const region of regions) await api.regions.setColor(region.id, colour.replace(/^#/, ""));
      }),

    /** Splits the selected regions at `ticks` (the playhead when not given); with nothing
        selected, every region under the playhead. */
    split: (ticks = playheadTicks()) => {
      const pool = state.selected.value.size > 0 ? selectedRegions() : state.regions.value;
      const cut = regionsToSplit(pool, ticks);
      if (cut.length === 0) return Promise.resolve(false);
      return regionEdit("Split", tracksOf(cut), async () => {
        for (const region of cut) await api.regions.split(region.id, ticks);
      });
    },
    deleteSelected: () => {
      const doomed = selectedRegions();
      state.selected.value = new Set();
      if (doomed.length === 0) return Promise.resolve(false);
      return regionEdit(doomed.length > 1 ? "Delete regions" : "Delete region", tracksOf(doomed), async () => {
        for (const region of doomed) await api.regions.delete(region.id);
      });
    },
    selectAll: () => void (state.selected.value = new Set(state.regions.value.map((r) => r.id))),

    // Ruler --------------------------------------------------------------------------
    seek: (ticks: number) => {
      const snapped = snapTicks(map(), ticks, state.snap.value);
      return context.act(RULER, () => context.api.transport.seek(at(snapped)));
    },
    setLoop: (fromTicks: number, toTicks: number) => {
      const [a, b] = [fromTicks, toTicks].map((t) => snapTicks(map(), t, state.snap.value)).sort((x, y) => x - y);
      if (b <= a) return Promise.resolve(undefined);
      return context.edit(RULER, "Set loop range", [TRANSPORT], async () => {
        await context.api.transport.setLoop(at(a), at(b));
        store.loopRange.value = { startTicks: a, endTicks: b };
      });
    },
    clearLoopRange: () =>
      context.edit(RULER, "Clear loop range", [TRANSPORT], async () => {
        await context.api.transport.clearLoop();
        store.loopRange.value = null;
      }),
    addMarker: (ticks = playheadTicks()) => {
      const n = store.markers.value.length + 1;
      return context.edit(RULER, "Add marker", [MARKERS], () => api.markers.add(`Marker ${n}`, ticks));
    },
    renameMarker: (markerId: string, name: string) => context.edit(RULER, "Rename marker", [MARKERS], () => api.markers.rename(markerId, name)),
    moveMarker: (markerId: string, ticks: number, snapped = true) =>
      context.edit(RULER, "Move marker", [MARKERS], () => api.markers.move(markerId, snapped ? snapTicks(map(), ticks, state.snap.value) : Math.max(0, ticks))),
    deleteMarker: (markerId: string) => context.edit(RULER, "Delete marker", [MARKERS], () => api.markers.delete(markerId)),
  };
}

export type ArrangeActions = ReturnType<typeof arrangeActions>;
