import { effect, signal } from "@preact/signals";
import type { AppContext } from "../../app/context";
import { isObject } from "../../bridge/errors";
import { MIDI_WINDOW_EVENTS, midiEditorWindowApi, type WindowBounds } from "../../bridge/midiWindowApi";
import { shortcutFor } from "../../keyboard";
import type { EditorState } from "../editorState";
import type { EditCommand } from "../gestures";
import { parseWindowRequest, windowContextOf } from "./windowProtocol";

export const NEEDS_WINDOW = "Needs the floating editor window";
export const WINDOW_NOT_OPENED = "The MIDI editor window could not be opened.";

/** How long context changes wait to be sent together, in milliseconds. */
export const CONTEXT_COALESCE_MS = 50;

/** The main page's end of the MIDI editor window: opens it at the bounds it last had, sends
    it the editor's context (at most one message per 50 ms), runs the edits it relays through
    the same actions as the docked editor, forwards its transport keys, and docks the editor
    again when it closes. */
export function createMainWindowLink(
  context: AppContext,
  editor: EditorState,
  openIds: () => readonly string[],
  run: (command: EditCommand) => Promise<unknown>,
  dock: () => void,
) {
  const api = midiEditorWindowApi(context.bridge);
  /** Why the window cannot open, or null when it can. */
  const unavailable = signal<string | null>(NEEDS_WINDOW);
  const isOpen = signal(false);
  let bounds: WindowBounds | null = null;
  let keepOnTop = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  /** Whether the native side has the window yet. */
  const probe = async () => {
    try {
      const state = await api.getWindowState();
      unavailable.value = isObject(state) && typeof state.open === "boolean" ? null : NEEDS_WINDOW;
      if (isObject(state) && state.open === true) isOpen.value = true;
    } catch {
      unavailable.value = NEEDS_WINDOW;
    }
  };

  const primaryTrack = () => editor.host.regions.peek()[0]?.trackId ?? null;
  const trackIds = () => [...new Set(editor.host.regions.peek().map((r) => r.trackId))];

  const sendContext = () => {
    timer = undefined;
    const track = primaryTrack();
    if (!isOpen.peek() || track === null) return;
    const ctx = windowContextOf(trackIds(), editor.host.regions.peek(), editor.selected.peek(), editor.grid.peek(), editor.view.peek(), editor.tempoMap.peek());
    api.setWindowContext(track, ctx).catch(() => {});
  };

  const stopWatching = effect(() => {
    // Whatever the window draws: the native lists, the selection, the grid and the view.
    void editor.host.regions.value;
    void editor.selected.value;
    void editor.grid.value;
    void editor.view.value;
    void editor.tempoMap.value;
    if (!isOpen.value || timer !== undefined) return;
    timer = setTimeout(sendContext, CONTEXT_COALESCE_MS);
  });

  const open = async () => {
    const track = primaryTrack();
    if (track === null || unavailable.peek() !== null) return;
    const name = trackName(context, track);
    const reply = await context.act("midi", () => api.openWindow(track, trackIds(), name ? `MIDI editor: ${name}` : "MIDI editor", bounds, keepOnTop));
    // Without a window the editor stays docked.
    if (!isObject(reply) || reply.opened !== true) {
      if (reply !== undefined) editor.status.value = WINDOW_NOT_OPENED;
      return;
    }
    isOpen.value = true;
    sendContext();
  };

  const stopEvents = context.pushes.on(MIDI_WINDOW_EVENTS.windowEvent, (data) => {
    if (!isObject(data)) return;
    switch (data.kind) {
      case "closed":
        isOpen.value = false;
        dock();
        return;
      case "bounds": {
        const b = data.bounds;
        if (isObject(b) && [b.x, b.y, b.width, b.height].every((n) => typeof n === "number" && Number.isFinite(n)))
          bounds = { x: b.x as number, y: b.y as number, width: b.width as number, height: b.height as number };
        return;
      }
      case "request": {
        const request = parseWindowRequest(data.request, new Set(openIds()));
        if (!request) return;
        if (request.kind === "keepOnTop") {
          keepOnTop = request.keep;
          void api.setKeepOnTop(request.keep).catch(() => {});
        } else {
          void run(request.command).catch((error: unknown) => {
            editor.status.value = error instanceof Error ? error.message : String(error);
          });
        }
        return;
      }
      case "key": {
        const key = data.key;
        if (!isObject(key) || typeof key.key !== "string") return;
        const id = shortcutFor({ key: key.key, ctrlKey: key.ctrlKey === true, metaKey: key.metaKey === true, altKey: key.altKey === true, shiftKey: key.shiftKey === true, target: null });
        if (id) context.commands.run(id);
        return;
      }
    }
  });

  return {
    unavailable,
    isOpen,
    probe,
    open,
    close: () => void api.closeWindow().catch(() => {}),
    dispose: () => {
      stopWatching();
      stopEvents();
      clearTimeout(timer);
    },
  };
}

function trackName(context: AppContext, trackId: string): string {
  const row = context.store.tracks.value.find((t) => isObject(t) && String(t.id) === trackId);
  return isObject(row) && typeof row.name === "string" ? row.name : "";
}
