import { useEffect, useMemo } from "preact/hooks";
import type { AppContext } from "../app/context";
import { chooseAndImport, importChosenFiles, IMPORT, useFileDrop } from "../import/fileImport";
import { arrangeActions, RULER, TIMELINE, type ArrangeActions } from "./arrangeActions";
import { createArrangeState, type ArrangeState } from "./arrangeState";
import { zoomHorizontally, zoomVertically } from "./geometry";
import { RegionInspector } from "./RegionInspector";
import { regionJobFlows } from "../regionjobs/regionJobFlows";
import { RegionJobDialogs } from "../regionjobs/RegionJobDialogs";
import { Ruler } from "./Ruler";
import { SNAP_MODES, type SnapMode } from "./snap";
import { Timeline } from "./Timeline";
import { TrackHeaders } from "./TrackHeaders";
import "./arrange.css";

/** The arrange view: the toolbar, the ruler over the timeline, the track headers beside it
    and the selected region's settings below. */
export function ArrangeView({ context }: { context: AppContext }) {
  const state = useMemo(() => createArrangeState(context), [context]);
  const actions = useMemo(() => arrangeActions(state), [state]);
  const flows = useMemo(() => regionJobFlows(state), [state]);
  useEffect(() => state.dispose, [state]);
  useEffect(() => void readListsBack(state), [state]);
  useArrangeCommands(state, actions);
  useFileDrop(state);
  useEffect(() => {
    context.importer.current = (files, at) => importChosenFiles(state, files, at);
    return () => void (context.importer.current = null);
  }, [context, state]);

  return (
    <section class="arrange-view" aria-label="Arrange view">
      <ArrangeToolbar state={state} actions={actions} />
      <ArrangeMessages state={state} />
      <div class="arrange-main">
        <div class="arrange-corner" />
        <Ruler state={state} actions={actions} />
        <TrackHeaders state={state} actions={actions} />
        <Timeline state={state} actions={actions} />
      </div>
      <RegionInspector state={state} actions={actions} flows={flows} />
      <RegionJobDialogs state={state} flows={flows} />
    </section>
  );
}

/** The lists as the native side has them now: the pushes keep them current afterwards. */
async function readListsBack(state: ArrangeState) {
  const { store } = state.context;
  const [tracks, markers] = await Promise.all([state.api.tracks.getAll().catch(() => null), state.context.api.markers.getAll().catch(() => null)]);
  if (Array.isArray(tracks)) store.tracks.value = tracks;
  if (Array.isArray(markers)) store.markers.value = markers as typeof store.markers.value;
  if (store.regions.value.seq === 0) await state.api.regions.resyncList().catch(() => {});
}

function ArrangeToolbar({ state, actions }: { state: ArrangeState; actions: ArrangeActions }) {
  const zoom = (factor: number) => state.context.commands.run(factor > 1 ? "view.zoomIn" : "view.zoomOut");
  const height = (factor: number) => (state.view.value = zoomVertically(state.view.value, factor, 0));
  const hasSelection = state.selected.value.size > 0;

  return (
    <div class="arrange-toolbar" role="toolbar" aria-label="Arrange tools">
      <button type="button" onClick={() => void actions.addTrack()}>
        Add track
      </button>
      <button type="button" onClick={() => void actions.addBus()}>
        Add bus
      </button>
      <button type="button" onClick={() => state.context.commands.run("file.importAudio")}>
        Import audio…
      </button>
      <span class="separator" />
      <button type="button" title="Split at the playhead (S)" aria-keyshortcuts="S" onClick={() => state.context.commands.run("edit.split")}>
        Split
      </button>
      <button type="button" title="Delete the selected regions (Delete)" aria-keyshortcuts="Delete" disabled={!hasSelection} onClick={() => state.context.commands.run("edit.delete")}>
        Delete regions
      </button>
      <button type="button" onClick={() => void actions.addMarker()}>
        Add marker
      </button>
      <span class="separator" />
      <label class="setting">
        <span>Snap</span>
        <select aria-label="Snap" value={state.snap.value} onChange={(e) => (state.snap.value = (e.currentTarget as HTMLSelectElement).value as SnapMode)}>
          {SNAP_MODES.map((mode) => (
            <option value={mode}>{mode === "off" ? "Off" : mode === "bar" ? "Bar" : mode === "beat" ? "Beat" : mode}</option>
          ))}
        </select>
      </label>
      <button type="button" aria-label="Zoom in" title="Zoom in (+, Ctrl+wheel)" onClick={() => zoom(1.5)}>
        +
      </button>
      <button type="button" aria-label="Zoom out" title="Zoom out (-, Ctrl+wheel)" onClick={() => zoom(1 / 1.5)}>
        −
      </button>
      <button type="button" aria-label="Taller tracks" title="Taller tracks (Ctrl+Up, Ctrl+Shift+wheel)" onClick={() => height(1.25)}>
        ↕+
      </button>
      <button type="button" aria-label="Shorter tracks" title="Shorter tracks (Ctrl+Down, Ctrl+Shift+wheel)" onClick={() => height(0.8)}>
        ↕−
      </button>
      <button
        type="button"
        class={state.follow.value ? "active" : ""}
        aria-pressed={state.follow.value}
        title="Scroll with the playhead while playing"
        onClick={() => (state.follow.value = !state.follow.value)}
      >
        Follow playback
      </button>
    </div>
  );
}

/** A failed action of the ruler, the timeline or an import, in the native side's words. */
function ArrangeMessages({ state }: { state: ArrangeState }) {
  const error = state.context.store.lastError.value;
  const shown = error && [TIMELINE, RULER, IMPORT].includes(error.where) ? error : null;
  return (
    <p class="arrange-message error" role="alert" aria-live="assertive">
      {shown?.message ?? ""}
    </p>
  );
}

/** The arrange view's part of the menus and the keyboard: editing, zoom and import. */
function useArrangeCommands(state: ArrangeState, actions: ArrangeActions) {
  useEffect(() => {
    const zoom = (factor: number) => (state.view.value = zoomHorizontally(state.view.value, factor, 0));
    return state.context.commands.registerAll({
      "edit.delete": { run: actions.deleteSelected, enabled: () => state.selected.value.size > 0 },
      "edit.split": { run: () => actions.split() },
      "edit.selectAll": { run: actions.selectAll },
      "view.zoomIn": { run: () => zoom(1.5) },
      "view.zoomOut": { run: () => zoom(1 / 1.5) },
      "file.importAudio": { run: () => chooseAndImport(state) },
    });
  }, [state, actions]);
}
