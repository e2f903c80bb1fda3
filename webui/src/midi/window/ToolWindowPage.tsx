import { effect, signal } from "@preact/signals";
import { useEffect, useMemo } from "preact/hooks";
import type { BridgeClient } from "../../bridge/client";
import { isObject } from "../../bridge/errors";
import { midiApi } from "../../bridge/midiApi";
import { MIDI_WINDOW_EVENTS, midiToolPageApi, type MidiToolKind } from "../../bridge/midiWindowApi";
import type { PushDispatcher } from "../../bridge/pushes";
import { shortcutFor } from "../../keyboard";
import { editorActions } from "../editorActions";
import { createEditorState } from "../editorState";
import { EventList } from "../EventList";
import { EventOperations } from "../EventOperations";
import "../midi.css";
import { parseWindowContext } from "./windowProtocol";
import { createWindowHost } from "./windowHost";
import { WindowTitle } from "./WindowTitle";

export const TOOL_TITLES: Record<MidiToolKind, string> = { eventOperations: "Event operations", eventList: "MIDI event list" };

/** A MIDI tool window's page: event operations or the event list over the window context,
    acting through the main page; its selection goes to the editor window. */
export function ToolWindowPage({ bridge, pushes, trackId, tool }: { bridge: BridgeClient; pushes: PushDispatcher; trackId: string; tool: MidiToolKind }) {
  const page = useMemo(() => {
    const api = midiToolPageApi(bridge, trackId);
    const notes = midiApi(bridge);
    const link = createWindowHost((request) => api.request(request), { noteOn: notes.previewNoteOn, noteOff: notes.previewNoteOff });
    const editor = createEditorState(link.host);
    const actions = editorActions(editor);
    const params = signal<Record<string, unknown>>({});
    const adopt = (value: unknown) => {
      const context = parseWindowContext(value);
      if (!context) return;
      link.receive(context);
      editor.selected.value = new Set(context.selection);
    };
    return { api, editor, actions, params, adopt };
  }, [bridge, trackId]);

  useEffect(() => {
    const { api, editor, params, adopt } = page;
    const stops = [
      pushes.on(MIDI_WINDOW_EVENTS.context, adopt),
      pushes.on(MIDI_WINDOW_EVENTS.toolState, (data) => {
        if (isObject(data) && isObject(data.params)) params.value = data.params;
      }),
    ];
    void api.getState().then(async (state) => {
      if (!isObject(state)) return;
      if (isObject(state.params)) params.value = state.params;
      adopt(await bridge.resolve(state.context));
    }, () => {});
    requestAnimationFrame(() => requestAnimationFrame(() => void api.ready().catch(() => {})));

    // The notes chosen here become the editor window's selection.
    let sent = "";
    const stopSelection = effect(() => {
      const keys = [...editor.selected.value];
      const text = JSON.stringify(keys);
      if (text === sent) return;
      sent = text;
      void api.toEditor({ kind: "selection", keys }).catch(() => {});
    });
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
      stopSelection();
      window.removeEventListener("keydown", onKey);
    };
  }, [page, pushes, bridge]);

  const { api, editor, actions } = page;
  return (
    <div class="side-window">
      <WindowTitle title={TOOL_TITLES[tool]} onDrag={() => void api.beginDrag().catch(() => {})} onClose={() => void api.close().catch(() => {})} />
      <main class="tool-window-body" aria-label={TOOL_TITLES[tool]}>
        {tool === "eventList" ? <EventList editor={editor} actions={actions} /> : <EventOperations editor={editor} actions={actions} />}
        <p class={`midi-status${editor.status.value ? " error" : ""}`} role="status">
          {editor.status.value}
        </p>
      </main>
    </div>
  );
}
