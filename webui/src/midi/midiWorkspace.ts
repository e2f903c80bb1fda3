import { computed, signal } from "@preact/signals";
import type { AppContext } from "../app/context";
import { BridgeError } from "../bridge/errors";
import { createEditorState } from "./editorState";
import { editorActions } from "./editorActions";
import type { DockedTool } from "./MidiEditor";
import { createMainEditorHost } from "./mainEditorHost";
import { newMidiId } from "./model";
import type { UndoSink } from "./undo";
import { createMainWindowLink } from "./window/mainWindowLink";

/** Where the editor's refusals and the MIDI region creation show. */
export const MIDI = "midi";

/** The main page's MIDI editor: which regions it has open, the editor state and actions
    over the store and the bridge, the docked tool, and the creation of MIDI regions. */
export function createMidiWorkspace(context: AppContext, reveal: () => void, hide: () => void) {
  const openIds = signal<readonly string[]>([]);
  /** The page's undo history, once there is one to record into. */
  const undoSink = signal<UndoSink | null>(null);
  const main = createMainEditorHost(context, openIds, () => undoSink.peek());
  const editor = createEditorState(main.host);
  const actions = editorActions(editor);
  const docked = signal<DockedTool>(null);

  const window = createMainWindowLink(
    context,
    editor,
    () => openIds.peek(),
    (command) => main.send(command, true),
    () => reveal(),
  );

  const playheadTicks = computed(() => {
    const t = context.store.transport.value;
    return t ? t.position.ticks : null;
  });

  /** Opens regions in the editor (keeping those that are not MIDI regions out) and scrolls
      to the first one's start. */
  const open = (regionIds: readonly string[]) => {
    const midi = context.store.regions.value.regions.filter((r) => regionIds.includes(r.id) && Array.isArray(r.midiNotes)).map((r) => r.id);
    if (midi.length === 0) return false;
    openIds.value = midi;
    editor.targetRegionId.value = midi[0];
    editor.selected.value = new Set();
    reveal();
    queueMicrotask(() => scrollToRegions());
    return true;
  };

  const scrollToRegions = () => {
    const first = editor.regions.peek()[0];
    if (!first) return;
    const map = editor.tempoMap.peek();
    const view = editor.view.peek();
    const firstNote = first.notes.reduce<number | null>((low, n) => (low === null || n.pitch > low ? n.pitch : low), null);
    editor.view.value = {
      ...view,
      scrollMs: Math.max(0, map.ticksToMillis(first.startTicks) - 40 / view.pxPerMs),
      scrollY: firstNote !== null ? Math.max(0, (127 - firstNote - 6) * view.keyHeight) : view.scrollY,
    };
  };

  /** A new one-bar MIDI region on an instrument track at a position (snapped by the caller),
      opened in the editor. */
  const createRegion = (trackId: string, startTicks: number) =>
    context.act(MIDI, async () => {
      const bar = context.store.tempoMap.value.ticksPerBar;
      const regionId = newMidiId();
      const reply = await main.api.createMidi({ regionId, trackId, startTicks, endTicks: startTicks + bar, midiNotes: [] });
      if (reply === null || reply === undefined) throw new BridgeError("NOT_FOUND", "The MIDI region could not be made on that track.");
      await waitForListed(regionId);
      open([regionId]);
      return regionId;
    });

  /** Waits (briefly) until the region list names a region. */
  const waitForListed = (regionId: string) =>
    new Promise<void>((resolve) => {
      if (context.store.regions.value.regions.some((r) => r.id === regionId)) return resolve();
      const timer = setTimeout(() => (stop(), resolve()), 2000);
      const stop = context.store.regions.subscribe((list) => {
        if (!list.regions.some((r) => r.id === regionId)) return;
        clearTimeout(timer);
        queueMicrotask(() => stop());
        resolve();
      });
    });

  return {
    openIds,
    editor,
    actions,
    main,
    docked,
    window,
    playheadTicks,
    undoSink,
    open,
    close: () => {
      openIds.value = [];
      hide();
      editor.preview.stop();
    },
    createRegion,
  };
}

export type MidiWorkspace = ReturnType<typeof createMidiWorkspace>;
