import { effect } from "@preact/signals";
import { listOrNothing, readUnlessPushed } from "../state/store";
import { useEffect, useMemo, useState } from "preact/hooks";
import { watchRecordingEvents } from "../recording/recordingEvents";
import { OnScreenKeyboard } from "../recording/OnScreenKeyboard";
import type { AppContext } from "../app/context";
import { createLaneEditing, type LaneEditing } from "../automation/laneEditing";
import { clipboardActions, type ClipboardActions } from "../clipboard/clipboardActions";
import { chooseAndImport, importChosenFiles, IMPORT, useFileDrop } from "../import/fileImport";
import { MarkersPanel } from "../markers/MarkersPanel";
import { Dialog } from "../ui/Dialog";
import { PopupMenu, type PopupItem } from "../ui/PopupMenu";
import { tooltip } from "../ui/Tooltip";
import { arrangeActions, RULER, TIMELINE, type ArrangeActions } from "./arrangeActions";
import { createArrangeState, type ArrangeState } from "./arrangeState";
import { zoomHorizontally, zoomVertically } from "./geometry";
import type { TrackRow } from "./model";
import { RegionInspector } from "./RegionInspector";
import { regionJobFlows } from "../regionjobs/regionJobFlows";
import { RegionJobDialogs } from "../regionjobs/RegionJobDialogs";
import { Ruler } from "./Ruler";
import { SNAP_MODES, type SnapMode } from "./snap";
import { Timeline } from "./Timeline";
import { TrackHeaders } from "./TrackHeaders";
import type { MidiWorkspace } from "../midi/midiWorkspace";
import type { InsertsState } from "../mixer/inserts/insertsState";
import { allInstrumentDescriptors } from "../instruments/instrumentDescriptors";
import type { Command } from "../menus/commands";
import { snapTicks } from "./snap";
import { extentOf, selectedRange } from "../state/selectedRange";
import { takeMenuItems } from "./takeMenu";
import "./arrange.css";

/** The arrange view: the toolbar, the ruler over the timeline, the track headers beside it
    (with the lanes of tracks whose automation shows), the markers panel at the right when
    shown, and the selected region's settings below. */
export function ArrangeView({ context, markersShown, midi, inserts }: { context: AppContext; markersShown: boolean; midi?: MidiWorkspace; inserts?: InsertsState }) {
  const state = useMemo(() => createArrangeState(context), [context]);
  const actions = useMemo(() => arrangeActions(state), [state]);
  const lanes = useMemo(() => createLaneEditing(state), [state]);
  const clipboard = useMemo(() => clipboardActions(state), [state]);
  const flows = useMemo(() => regionJobFlows(state), [state]);
  useEffect(() => state.dispose, [state]);
  // The region actions follow the region context menu's own entries.
  useEffect(
    () => context.regionMenu.add(({ regions }) => flows.menuItems(regions).map((item, i) => (i === 0 ? { ...item, separator: true } : item))),
    [context, flows],
  );
  // A region recorded over a loop offers its takes; choosing one is an undo step.
  useEffect(
    () =>
      context.regionMenu.add(({ regions }) =>
        takeMenuItems(regions, (region, takeIndex) =>
          context.edit(TIMELINE, `Choose take ${takeIndex + 1}`, [region.trackId], () => context.bridge.call("regions.selectMidiTake", { regionId: region.id, takeIndex })),
        ),
      ),
    [context],
  );
  useEffect(() => void readListsBack(state), [state]);
  useEffect(() => {
    const stop = effect(() => {
      const byId = state.regionsById.value;
      selectedRange.value = extentOf([...state.selected.value].flatMap((id) => byId.get(id) ?? []));
    });
    return () => (stop(), (selectedRange.value = null));
  }, [state]);
  useEffect(() => void (state.deleteTrack.current = actions.deleteTrack), [state, actions]);
  useEffect(
    () =>
      watchRecordingEvents(
        context,
        (ids) => (state.selected.value = new Set(ids)),
        (trackId) => {
          const rows = state.trackRows.peek();
          const row = rows.find((r) => r.id === trackId) ?? rows.find((r) => r.isArmed) ?? rows[0];
          if (row) state.ioSettings.value = { trackId: row.id, x: 240, y: 120 };
        },
      ),
    [context, state],
  );
  useEffect(() => void (state.snap.value = context.preferences.values.peek().defaultSnap), [state]);
  useArrangeCommands(state, actions, lanes, clipboard, midi);
  useFileDrop(state);
  useEffect(() => {
    context.importer.current = (files, at) => importChosenFiles(state, files, at);
    return () => void (context.importer.current = null);
  }, [context, state]);

  return (
    <section class="arrange-view" aria-label="Arrange view">
      <ArrangeToolbar state={state} actions={actions} inserts={inserts} />
      <ArrangeMessages state={state} />
      <div class={`arrange-main ${markersShown ? "with-markers" : ""}`} style={{ "--header-width": `${state.headerWidth.value}px` }}>
        <div class="arrange-corner" />
        <Ruler state={state} actions={actions} />
        {markersShown && <MarkersPanel state={state} actions={actions} />}
        <TrackHeaders state={state} actions={actions} />
        <Timeline state={state} actions={actions} lanes={lanes} clipboard={clipboard} midi={midi} />
      </div>
      {state.keyboardShown.value && <OnScreenKeyboard context={context} />}
      <RegionInspector state={state} actions={actions} flows={flows} />
      <RegionJobDialogs state={state} flows={flows} />
      <ContextMenus state={state} actions={actions} clipboard={clipboard} />
      <DeleteTrackQuestion state={state} actions={actions} />
    </section>
  );
}

/** The lists as the native side has them now: the pushes keep them current afterwards. */
async function readListsBack(state: ArrangeState) {
  const { store } = state.context;
  await Promise.all([
    readUnlessPushed(store.tracks, listOrNothing<typeof store.tracks.value>(state.api.tracks.getAll())),
    readUnlessPushed(store.markers, listOrNothing<typeof store.markers.value>(state.context.api.markers.getAll())),
    readUnlessPushed(store.sends, listOrNothing<typeof store.sends.value>(state.context.bridge.call("sends.getAll"))),
  ]);
  if (store.regions.value.seq === 0) await state.api.regions.resyncList().catch(() => {});
}

/** "Add instrument…": an instrument track with a built-in instrument in its first slot, its editor opened. */
function AddInstrumentButton({ actions, inserts }: { actions: ArrangeActions; inserts: InsertsState }) {
  const [menu, setMenu] = useState<{ x: number; y: number; opener: HTMLElement } | null>(null);
  const items: PopupItem[] = allInstrumentDescriptors().map((d) => ({
    label: d.name,
    run: async () => {
      const made = await actions.addInstrumentTrack();
      if (!made || made.id === undefined) return;
      const insertId = await inserts.add(String(made.id), 0, d.type, d.name);
      if (insertId) inserts.panel.value = insertId;
    },
  }));
  return (
    <>
      <button
        type="button"
        aria-label="Add instrument"
        aria-haspopup="menu"
        aria-expanded={menu !== null}
        onClick={(event) => {
          const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
          setMenu({ x: box.left, y: box.bottom + 2, opener: event.currentTarget as HTMLElement });
        }}
      >
        Add instrument…
      </button>
      {menu && (
        <PopupMenu
          label="Instrument"
          at={menu}
          returnFocus={menu.opener}
          items={items}
          onClose={() => setMenu(null)}
        />
      )}
    </>
  );
}

function ArrangeToolbar({ state, actions, inserts }: { state: ArrangeState; actions: ArrangeActions; inserts?: InsertsState }) {
  const zoom = (factor: number) => state.context.commands.run(factor > 1 ? "view.zoomIn" : "view.zoomOut");
  const height = (factor: number) => (state.view.value = zoomVertically(state.view.value, factor, 0));
  const hasSelection = state.selected.value.size > 0;

  return (
    <div class="arrange-toolbar" role="toolbar" aria-label="Arrange tools">
      <button type="button" onClick={() => void actions.addTrack()}>
        Add track
      </button>
      <button type="button" onClick={() => void actions.addInstrumentTrack()}>
        Add instrument track
      </button>
      {inserts && <AddInstrumentButton actions={actions} inserts={inserts} />}
      <button type="button" onClick={() => void actions.addBus()}>
        Add bus
      </button>
      <button type="button" onClick={() => state.context.commands.run("file.importAudio")}>
        Import audio…
      </button>
      <span class="separator" />
      <button type="button" {...tooltip("Split at the playhead (S)")} aria-keyshortcuts="S" onClick={() => state.context.commands.run("edit.split")}>
        Split
      </button>
      <button
        type="button"
        {...tooltip(hasSelection ? "Delete the selected regions (Delete)" : "Select regions to delete them.")}
        aria-keyshortcuts="Delete"
        aria-disabled={!hasSelection}
        onClick={() => hasSelection && state.context.commands.run("edit.delete")}
      >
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
      <button type="button" aria-label="Zoom in" {...tooltip("Zoom in (+, Ctrl+wheel)")} onClick={() => zoom(1.5)}>
        +
      </button>
      <button type="button" aria-label="Zoom out" {...tooltip("Zoom out (-, Ctrl+wheel)")} onClick={() => zoom(1 / 1.5)}>
        −
      </button>
      <button type="button" aria-label="Taller tracks" {...tooltip("Taller tracks (Ctrl+Up, Ctrl+Shift+wheel)")} onClick={() => height(1.25)}>
        ↕+
      </button>
      <button type="button" aria-label="Shorter tracks" {...tooltip("Shorter tracks (Ctrl+Down, Ctrl+Shift+wheel)")} onClick={() => height(0.8)}>
        ↕−
      </button>
      <button
        type="button"
        class={state.follow.value ? "active" : ""}
        aria-pressed={state.follow.value}
        {...tooltip("Scroll with the playhead while playing")}
        onClick={() => {
          state.follow.value = !state.follow.value;
          state.context.preferences.set("followPlayback", state.follow.value);
        }}
      >
        Follow playback
      </button>
    </div>
  );
}

/** A failed action of the ruler, the timeline or an import, in plain words. */
function ArrangeMessages({ state }: { state: ArrangeState }) {
  const error = state.context.store.lastError.value;
  const shown = error && [TIMELINE, RULER, IMPORT].includes(error.where) ? error : null;
  return (
    <p class="arrange-message error" role="alert" aria-live="assertive">
      {shown?.message ?? ""}
    </p>
  );
}

/** The context menu of the selected regions or of a track header, when one is open. */
function ContextMenus({ state, actions, clipboard }: { state: ArrangeState; actions: ArrangeActions; clipboard: ClipboardActions }) {
  const request = state.contextMenu.value;
  const [colouring, setColouring] = useState(false);
  const { context } = state;
  const close = () => (state.contextMenu.value = null);

  if (colouring) return <RegionColourDialog state={state} actions={actions} onClose={() => setColouring(false)} />;
  if (!request) return null;

  if (request.kind === "track") {
    const row = state.trackRows.value.find((t) => t.id === request.trackId);
    if (!row) return null;
    return (
      <PopupMenu
        label={`Menu of track ${row.name || "Track"}`}
        at={request.at}
        returnFocus={request.opener}
        onClose={close}
        items={[
          { label: state.lanesShown.value.has(row.id) ? "Hide automation lanes" : "Show automation lanes", run: () => state.toggleLanes(row.id) },
          { label: row.isBus ? "Delete bus" : "Delete track", run: () => state.askToDeleteTrack(row), separator: true },
        ]}
      />
    );
  }

  const regions = state.regions.value.filter((r) => state.selected.value.has(r.id));
  if (regions.length === 0) return null;
  const pointer = request.pointerTicks;
  const start = Math.min(...regions.map((r) => r.startTicks));
  const end = Math.max(...regions.map((r) => r.endTicks));
  const items: PopupItem[] = [
    { label: "Cut", shortcut: "Ctrl+X", run: () => clipboard.cut() },
    { label: "Copy", shortcut: "Ctrl+C", run: () => clipboard.copy() },
    { label: "Paste", shortcut: "Ctrl+V", run: () => clipboard.paste() },
    { label: "Duplicate", shortcut: "Ctrl+D", run: () => clipboard.duplicate() },
    {
      label: "Split at pointer",
      separator: true,
      unavailableReason: pointer === null ? "Open this menu with a right-click where the region is to be split." : null,
      run: () => pointer !== null && actions.split(pointer),
    },
    { label: "Delete", shortcut: "Delete", run: () => context.commands.run("edit.delete") },
    { label: "Colour…", run: () => setColouring(true) },
    {
      label: "Play region",
      separator: true,
      run: () => {
        state.auditioning.value = true;
        void context.act(TIMELINE, () => context.bridge.call("transport.auditionRange", { startTicks: start, endTicks: end })).finally(() => (state.auditioning.value = false));
      },
    },
    ...context.regionMenu.entriesFor({ regions, pointerTicks: pointer }),
  ];
  return <PopupMenu label="Region menu" at={request.at} returnFocus={request.opener} onClose={close} items={items} />;
}

function RegionColourDialog({ state, actions, onClose }: { state: ArrangeState; actions: ArrangeActions; onClose: () => void }) {
  const regions = state.regions.value.filter((r) => state.selected.value.has(r.id));
  const [colour, setColour] = useState(`#${(regions[0]?.color ?? "4F9CF9").replace(/^#/, "").toLowerCase()}`);
  return (
    <Dialog title="Region colour" onCancel={onClose}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          onClose();
          void actions.setRegionColour(regions, colour);
        }}
      >
        <label>
          Colour
          <input type="color" aria-label="Colour of the selected regions" value={colour} onInput={(event) => setColour((event.currentTarget as HTMLInputElement).value)} />
        </label>
        <div class="dialog-buttons">
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" class="primary">
            Set colour
          </button>
        </div>
      </form>
    </Dialog>
  );
}

/** "Delete “Bass”?" for a track that holds regions, sends or lanes. */
function DeleteTrackQuestion({ state, actions }: { state: ArrangeState; actions: ArrangeActions }) {
  const row = state.deleting.value;
  if (!row) return null;
  const { regions, sends, lanes } = state.trackContents(row);
  const count = (n: number, one: string, many: string) => (n > 0 ? [`${n} ${n === 1 ? one : many}`] : []);
  const parts = [...count(regions, "region", "regions"), ...count(sends, "send", "sends"), ...count(lanes, "automation lane", "automation lanes")];
  const name = row.name || (row.isBus ? "Bus" : "Track");
  const close = () => (state.deleting.value = null);
  return (
    <Dialog title={`Delete “${name}”?`} role="alertdialog" onCancel={close}>
      <p>
        {parts.join(", ")} go with it. Undo (Ctrl+Z) brings {parts.length === 1 && regions + sends + lanes === 1 ? "it" : "them"} back.
      </p>
      <div class="dialog-buttons">
        <button type="button" onClick={close}>
          Cancel
        </button>
        <button
          type="button"
          class="danger"
          onClick={() => {
            close();
            void actions.deleteTrack(row);
          }}
        >
          Delete
        </button>
      </div>
    </Dialog>
  );
}

/** The arrange view's part of the menus and the keyboard: editing, zoom and import, and the
    MIDI items that act on its selection. */
function useArrangeCommands(state: ArrangeState, actions: ArrangeActions, lanes: LaneEditing, clipboard: ClipboardActions, midi?: MidiWorkspace) {
  useEffect(() => {
    const { context } = state;
    const { store } = context;
    const zoom = (factor: number) => (state.view.value = zoomHorizontally(state.view.value, factor, 0));
    const selectedMidi = () => state.regions.value.filter((r) => state.selected.value.has(r.id) && r.notes !== null).map((r) => r.id);
    const currentInstrument = () => state.trackRows.value.find((row) => row.id === state.currentTrackId.value && row.type === "midi" && !row.isBus) ?? null;
    const midiCommands: Record<string, Command> = midi
      ? {
          "edit.openInMidiEditor": {
            run: () => midi.open(selectedMidi()),
            enabled: () => selectedMidi().length > 0,
            unavailableReason: () => "Select a MIDI region first.",
          },
          "insert.newMidiRegion": {
            run: () => {
              const track = currentInstrument();
              if (!track) return;
              const map = state.context.store.tempoMap.value;
              const playhead = state.context.store.transport.value?.position.ticks ?? 0;
              return midi.createRegion(track.id, snapTicks(map, playhead, state.snap.value === "off" ? "off" : "bar"));
            },
            enabled: () => currentInstrument() !== null,
            unavailableReason: () => "Select an instrument track first (click its header).",
          },
        }
      : {};
    const hasRegions = () => state.selected.value.size > 0;
    const selectedTrack = (): TrackRow | null => state.trackRows.value.find((t) => t.id === state.selectedTrack.value) ?? null;
    const noSelection = () => "Select regions first.";
    return context.commands.registerAll({
      ...midiCommands,
      "edit.delete": {
        run: () => lanes.deleteSelected() || actions.deleteSelected(),
        enabled: () => hasRegions() || (lanes.selection.value?.indices.size ?? 0) > 0,
        unavailableReason: noSelection,
      },
      "edit.deleteTrack": {
        run: () => {
          const row = selectedTrack();
          if (row) state.askToDeleteTrack(row);
        },
        enabled: () => selectedTrack() !== null,
        unavailableReason: () => "Click a track's header to choose the track.",
      },
      "edit.split": { run: () => actions.split() },
      "edit.selectAll": { run: actions.selectAll },
      "edit.cut": { run: () => clipboard.cut(), enabled: hasRegions, unavailableReason: noSelection },
      "edit.copy": { run: () => clipboard.copy(), enabled: hasRegions, unavailableReason: noSelection },
      "edit.paste": { run: () => clipboard.paste() },
      "edit.duplicate": { run: () => clipboard.duplicate(), enabled: hasRegions, unavailableReason: noSelection },
      "edit.deselect": {
        run: () => {
          // Escape ends a region playing first.
          if (state.auditioning.value) return void context.act(TIMELINE, () => context.bridge.call("transport.cancelAuditionRange"));
          state.selected.value = new Set();
          lanes.clearSelection();
        },
      },
      "edit.contextMenu": {
        run: () => {
          const first = state.timelineElement()?.parentElement?.querySelector<HTMLElement>("[role=option][aria-selected=true]");
          const box = first?.getBoundingClientRect() ?? state.timelineElement()?.getBoundingClientRect();
          state.contextMenu.value = { kind: "regions", at: { x: (box?.left ?? 0) + 8, y: (box?.top ?? 0) + 8 }, pointerTicks: null, opener: document.activeElement as HTMLElement | null };
        },
        enabled: hasRegions,
      },
      "transport.capturePlayedMidi": {
        run: () => {
          const rows = state.trackRows.value.filter((r) => r.type === "midi" || r.type === "instrument");
          const track = rows.find((r) => r.id === state.selectedTrack.value) ?? rows.find((r) => r.isArmed);
          if (!track) return;
          return context.act(TIMELINE, async () => {
            const reply = await context.bridge.call<Record<string, unknown>>("recording.applyRetrospective", { trackId: track.id });
            if (reply && reply.empty === true) context.store.lastError.value = { where: TIMELINE, message: "Nothing was played in the last 30 seconds." };
            else if (reply && Array.isArray(reply.createdRegionIds)) state.selected.value = new Set([...(reply.createdRegionIds as string[]), ...((reply.changedRegionIds as string[]) ?? [])]);
          });
        },
        enabled: () => state.trackRows.value.some((r) => (r.type === "midi" || r.type === "instrument") && (r.isArmed || r.id === state.selectedTrack.value)),
        unavailableReason: () => "Select or arm an instrument track first.",
      },
      "view.onScreenKeyboard": {
        run: () => (state.keyboardShown.value = !state.keyboardShown.value),
        checked: () => state.keyboardShown.value,
      },
      "view.zoomIn": { run: () => zoom(1.5) },
      "view.zoomOut": { run: () => zoom(1 / 1.5) },
      "file.importAudio": { run: () => chooseAndImport(state) },
      "transport.loop": {
        run: () => {
          const transport = store.transport.value;
          if (!transport) return;
          if (transport.loop) return context.act(RULER, () => context.api.transport.setLoopEnabled(false));
          if (store.loopRange.value) return context.act(RULER, () => context.api.transport.setLoopEnabled(true));
          // No range yet: the selected regions' span, else four bars from the playhead's bar.
          const map = store.tempoMap.value;
          const chosen = state.regions.value.filter((r) => state.selected.value.has(r.id));
          const barStart = Math.floor(transport.position.ticks / map.ticksPerBar) * map.ticksPerBar;
          const [from, to] = chosen.length
            ? [Math.min(...chosen.map((r) => r.startTicks)), Math.max(...chosen.map((r) => r.endTicks))]
            : [barStart, barStart + 4 * map.ticksPerBar];
          return context.act(RULER, async () => {
            await context.api.transport.setLoop({ ticks: from, millis: map.ticksToMillis(from) }, { ticks: to, millis: map.ticksToMillis(to) });
            store.loopRange.value = { startTicks: from, endTicks: to };
          });
        },
        enabled: () => store.transport.value !== null,
        checked: () => store.transport.value?.loop != null,
      },
      "transport.clearLoopRange": {
        run: actions.clearLoopRange,
        enabled: () => store.loopRange.value !== null || store.transport.value?.loop != null,
        unavailableReason: () => "There is no loop range.",
      },
      "transport.addMarker": { run: () => actions.addMarker() },
    });
  }, [state, actions, lanes, clipboard, midi]);
}
