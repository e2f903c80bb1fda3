import type { BridgeClient } from "./client";

export interface WindowBounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type MidiToolKind = "eventOperations" | "eventList";

/** The main page's side of the MIDI editor window: opening, closing and placing it, and
    handing it the editor's context. */
export function midiEditorWindowApi(bridge: BridgeClient) {
  return {
    getWindowState: () => bridge.call<unknown>("midiEditor.getWindowState", {}),
    openWindow: (trackId: string, trackIds: string[], title: string, bounds: WindowBounds | null, keepOnTop: boolean) =>
      bridge.call<unknown>("midiEditor.openWindow", { trackId, trackIds, title, focus: true, keepOnTop, ...(bounds ? { bounds } : {}) }),
    closeWindow: () => bridge.call<unknown>("midiEditor.closeWindow", {}),
    setKeepOnTop: (keepOnTop: boolean) => bridge.call<unknown>("midiEditor.setKeepOnTop", { keepOnTop }),
    setWindowContext: (trackId: string, context: unknown) => bridge.call<{ delivered?: boolean }>("midiEditor.setWindowContext", { trackId, context }),
  };
}

/** The editor window page's calls: every one names the window's track. */
export function midiEditorPageApi(bridge: BridgeClient, trackId: string) {
  const call = (method: string, params: Record<string, unknown> = {}) => bridge.call<unknown>(method, { ...params, trackId });
  return {
    getContext: () => call("midiEditorWindow.getContext"),
    ready: () => call("midiEditorWindow.ready"),
    close: () => call("midiEditorWindow.close"),
    beginDrag: () => call("midiEditorWindow.beginDrag"),
    request: (request: unknown) => call("midiEditorWindow.request", { request }),
    forwardKey: (key: unknown) => call("midiEditorWindow.forwardKey", { key }),
    openTool: (tool: MidiToolKind, params: Record<string, unknown> = {}) => call("midiEditorWindow.openTool", { tool, params }),
    closeTool: (tool: MidiToolKind) => call("midiEditorWindow.closeTool", { tool }),
  };
}

/** A tool window page's calls. */
export function midiToolPageApi(bridge: BridgeClient, trackId: string) {
  return {
    getState: () => bridge.call<unknown>("midiToolWindow.getState", {}),
    ready: () => bridge.call<unknown>("midiToolWindow.ready", {}),
    close: () => bridge.call<unknown>("midiToolWindow.close", {}),
    beginDrag: () => bridge.call<unknown>("midiToolWindow.beginDrag", {}),
    request: (request: unknown) => bridge.call<unknown>("midiToolWindow.request", { trackId, request }),
    forwardKey: (key: unknown) => bridge.call<unknown>("midiToolWindow.forwardKey", { trackId, key }),
    toEditor: (message: unknown) => bridge.call<unknown>("midiToolWindow.toEditor", { message }),
  };
}

/** The pushes the window pages and the main page receive. */
export const MIDI_WINDOW_EVENTS = {
  context: "midiEditorContext",
  toolState: "midiToolWindowState",
  toolEvent: "midiToolWindowEvent",
  windowEvent: "midiEditorWindowEvent",
} as const;
