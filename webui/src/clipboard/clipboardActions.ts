import type { ArrangeState } from "../arrange/arrangeState";
import { TIMELINE } from "../arrange/arrangeActions";
import type { Placement } from "../arrange/drag";
import { snapTicks } from "../arrange/snap";
import { TRACKS } from "../state/sessionScope";
import type { Region } from "../state/types";
import { clipboardHolds, copyOf, MAX_COPIED_REGIONS, newToken, NOTHING_TO_PASTE, pastePlan, pasteTopIndex, summaryOf, type RegionCopy } from "./regionClipboard";

const newRegionId = () => `region-${Date.now()}-${Math.random().toString().slice(2, 11)}`;

/** Cut, Copy, Paste, Duplicate and copy by Ctrl+drag of the selected regions. A copy stays
    in the page (its clips may be unknown to a session opened later: they are imported
    again); the desktop clipboard holds a summary with a token, and Paste pastes only while
    the clipboard still holds it. Each edit is one undo step. */
export function clipboardActions(state: ArrangeState) {
  const { context } = state;
  const { store } = context;
  const clipboard = context.api.clipboard;
  let held: RegionCopy | null = null;

  const refuse = (message: string) => {
    store.lastError.value = { where: TIMELINE, message };
    return false;
  };
  const selectedRegions = (): Region[] => store.regions.peek().regions.filter((r) => state.selected.peek().has(r.id));
  const trackOrder = () => state.trackRows.peek().map((row) => row.id);
  const timeBaseOf = (trackId: string) => state.trackRows.peek().find((row) => row.id === trackId)?.timeBase ?? "linear";

  /** The files of the session's clips by id. */
  const clipFiles = async (): Promise<Record<string, string>> => {
    const clips = await state.api.clips.getAll().catch(() => []);
    return Object.fromEntries((Array.isArray(clips) ? clips : []).map((clip) => [clip.id, clip.url]));
  };

  /** Makes each clip of the copy known to the session, importing its file again when it is
      not (a file that is gone gives regions without audio, as in a session opened without it). */
  const ensureClips = async (copy: RegionCopy) => {
    const known = await clipFiles();
    for (const [clipId, path] of Object.entries(copy.clipFiles))
      if (!(clipId in known) && path) await state.api.clips.import(path, clipId).catch(() => undefined);
  };

  /** Places a copy with its first region at `startTicks` and its top track at `topIndex` of
      the track rows; tracks the copy needs below the last one are made. */
  const place = async (copy: RegionCopy, startTicks: number, topIndex: number, label: string) => {
    const rows = state.trackRows.peek();
    const ids = rows.slice(topIndex).map((row) => row.id);
    const touched = [...new Set(copy.regions.map((r) => ids[r.trackOffset]).filter((id): id is string => id !== undefined))];
    return context.edit(TIMELINE, label, [TRACKS, ...touched], async () => {
      await ensureClips(copy);
      const { tracksMissing } = pastePlan(copy, startTicks, ids, store.tempoMap.peek(), newRegionId);
      for (let i = 0; i < tracksMissing; ++i) {
        const made = await state.api.tracks.create("audio", "", 2);
        ids.push(String(made.id));
      }
      const { commands } = pastePlan(copy, startTicks, ids, store.tempoMap.peek(), newRegionId);
      const made: string[] = [];
      for (const command of commands) {
        await context.bridge.call(command.method, command.params);
        made.push(String(command.params.regionId));
      }
      state.selected.value = new Set(made);
    });
  };

  const copy = async (): Promise<boolean> => {
    const regions = selectedRegions();
    if (regions.length === 0) return false;
    if (regions.length > MAX_COPIED_REGIONS) return refuse(`Copy takes at most ${MAX_COPIED_REGIONS.toLocaleString("en-GB")} regions at a time.`);
    const next = copyOf(regions, trackOrder(), await clipFiles(), store.tempoMap.peek(), newToken(), timeBaseOf);
    const written = await context.act(TIMELINE, () => clipboard.setText(summaryOf(next)));
    if (written === undefined) return false;
    held = next;
    return true;
  };

  return {
    copy,
    cut: async () => (await copy()) && state.context.commands.run("edit.delete"),
    /** At the snapped playhead: the copy's top track on the selected track, else each region
        back on its own track. */
    paste: async () => {
      const text = await clipboard.getText().then((answer) => answer.text, () => null);
      if (!clipboardHolds(text, held)) return refuse(NOTHING_TO_PASTE);
      const copy = held;
      const at = snapTicks(store.tempoMap.peek(), store.transport.peek()?.position.ticks ?? 0, state.snap.peek());
      return place(copy, at, pasteTopIndex(copy, trackOrder(), state.selectedTrack.peek()), copy.regions.length > 1 ? "Paste regions" : "Paste region");
    },
    /** A copy of the selection right after its end, on the same tracks. */
    duplicate: async () => {
      const regions = selectedRegions();
      if (regions.length === 0) return false;
      if (regions.length > MAX_COPIED_REGIONS) return refuse(`Duplicate takes at most ${MAX_COPIED_REGIONS.toLocaleString("en-GB")} regions at a time.`);
      const copy = copyOf(regions, trackOrder(), await clipFiles(), store.tempoMap.peek(), "", timeBaseOf);
      const end = Math.max(...regions.map((r) => (r.end as { ticks: number }).ticks));
      const top = Math.min(...regions.map((r) => trackOrder().indexOf(String(r.trackId))));
      return place(copy, end, Math.max(0, top), regions.length > 1 ? "Duplicate regions" : "Duplicate region");
    },
    /** Ctrl+drag: copies of the dragged regions where the drag left them. */
    copyTo: (placements: readonly Placement[]) =>
      context.edit(TIMELINE, placements.length > 1 ? "Copy regions" : "Copy region", [...new Set(placements.map((p) => p.trackId))], async () => {
        const byId = new Map(store.regions.peek().regions.map((r) => [r.id, r]));
        const made: string[] = [];
        for (const p of placements) {
          const region = byId.get(p.regionId);
          if (!region) continue;
          const copy = copyOf([region], [p.trackId], {}, store.tempoMap.peek(), "", timeBaseOf);
          const { commands } = pastePlan(copy, p.startTicks, [p.trackId], store.tempoMap.peek(), newRegionId);
          for (const command of commands) {
            await context.bridge.call(command.method, command.params);
            made.push(String(command.params.regionId));
          }
        }
        state.selected.value = new Set(made);
      }),
  };
}

export type ClipboardActions = ReturnType<typeof clipboardActions>;
