import { useEffect, useMemo } from "preact/hooks";
import { signal } from "@preact/signals";
import type { BridgeClient } from "../../bridge/client";
import { isObject } from "../../bridge/errors";
import { midiApi } from "../../bridge/midiApi";
import { MIDI_WINDOW_EVENTS, midiEditorPageApi } from "../../bridge/midiWindowApi";
import type { PushDispatcher } from "../../bridge/pushes";
import { shortcutFor } from "../../keyboard";
import { editorActions } from "../editorActions";
import { createEditorState } from "../editorState";
import { MidiEditor } from "../MidiEditor";
import { NEEDS_UNDO_HISTORY } from "../MainMidiEditor";
import { parseSelectionMessage, parseWindowContext } from "./windowProtocol";
import { createWindowHost } from "./windowHost";
import { WindowTitle } from "./WindowTitle";

/** The MIDI editor window's page: the docked editor's component, fed by the window context
    the main page sends, its edits relayed to the main page. */
export function EditorWindowPage({ bridge, pushes, trackId }: { bridge: BridgeClient; pushes: PushDispatcher; trackId: string }) {
  const page = useMemo(() => {
    const api = midiEditorPageApi(bridge, trackId);
    const notes = midiApi(bridge);
    const link = createWindowHost((request) => api.request(request), { noteOn: notes.previewNoteOn, noteOff: notes.previewNoteOff });
    const editor = createEditorState(link.host);
    const actions = editorActions(editor);
    const pinned = signal(false);
    const adopt = (value: unknown) => {
      const context = parseWindowContext(value);
      if (!context) return;
      link.receive(context);
      editor.grid.value = context.grid;
      editor.selected.value = new Set(context.selection);
      if (editor.regions.peek().length > 0 && editor.targetRegionId.peek() === null) editor.targetRegionId.value = context.regions[0]?.id ?? null;
    };
    return { api, link, editor, actions, pinned, adopt };
  }, [bridge, trackId]);

  useEffect(() => {
    const { api, editor, adopt } = page;
    const stops = [
      pushes.on(MIDI_WINDOW_EVENTS.context, adopt),
      pushes.on(MIDI_WINDOW_EVENTS.toolEvent, (data) => {
        const keys = parseSelectionMessage(data);
        if (keys) editor.selected.value = new Set(keys);
      }),
    ];
    // The context comes back as a snapshot reference inside the reply: read it first.
    void api.getContext().then((reply) => bridge.resolve(isObject(reply) ? reply.context : reply)).then(adopt, () => {});
    // The window shows itself once its first picture is ready.
    requestAnimationFrame(() => requestAnimationFrame(() => void api.ready().catch(() => {})));
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      const id = shortcutFor(event);
      if (!id || !id.startsWith("transport.")) return;
      event.preventDefault();
      void api.forwardKey({ key: event.key, ctrlKey: event.ctrlKey, shiftKey: event.shiftKey, altKey: event.altKey, metaKey: event.metaKey }).catch(() => {});
    };
    window.addEventListener("keydown", onKey);
    return () => {
      stops.forEach((stop) => stop());
      window.removeEventListener("keydown", onKey);
      editor.preview.stop();
    };
  }, [page, pushes, bridge]);

  const { api, editor, actions, pinned } = page;
  return (
    <div class="side-window">
      <WindowTitle
        title="MIDI editor"
        onDrag={() => void api.beginDrag().catch(() => {})}
        onClose={() => void api.close().catch(() => {})}
        pinned={pinned.value}
        onPin={() => {
          pinned.value = !pinned.value;
          void api.request({ kind: "keepOnTop", keep: pinned.value }).catch(() => {});
        }}
      />
      <MidiEditor
        editor={editor}
        actions={actions}
        playheadTicks={signal(null)}
        docked={null}
        closeDocked={() => {}}
        emptyText="Waiting for the main window…"
        slots={{
          openTool: (tool) => void api.openTool(tool).catch(() => {}),
          openInWindowUnavailable: null,
          openInWindow: null,
          undoUnavailable: NEEDS_UNDO_HISTORY,
          undo: () => {},
          redo: () => {},
        }}
      />
    </div>
  );
}
