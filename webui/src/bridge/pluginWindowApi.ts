import type { BridgeClient } from "./client";

/** A plug-in window page's calls; the native side knows the window by the page's own
    bridge source, and each call also names the insert. */
export function pluginWindowApi(bridge: BridgeClient, insertId: string) {
  const call = (method: string, params: Record<string, unknown> = {}) => bridge.call<unknown>(method, { ...params, insertId });
  return {
    /** The page has loaded; a built-in's page gives its content size, which the window takes. */
    ready: (contentWidth = 0, contentHeight = 0) => call("pluginWindow.ready", { contentWidth, contentHeight }),
    /** The strip has painted its final state: the window may be shown. */
    presentReady: () => call("pluginWindow.presentReady"),
    close: () => call("pluginWindow.close"),
    beginDrag: () => call("pluginWindow.beginDrag"),
    openAnyway: () => call("pluginWindow.openAnyway"),
    /** A key the page does not use goes to the main page's shortcuts. */
    forwardKey: (key: ForwardedKey) => call("pluginWindow.forwardKey", { key }),
  };
}

export type PluginWindowApi = ReturnType<typeof pluginWindowApi>;

/** The main page's overlays ({viewport, rects, modal}): floating windows step behind the
    main window while one covers them. */
export const setInAppOverlays = (bridge: BridgeClient, overlays: object) => bridge.call<unknown>("app.setInAppOverlays", { ...overlays });

/** The audio tracks a plug-in window's key input can name. */
export const getTracks = (bridge: BridgeClient) => bridge.call<unknown>("tracks.getAll");

export interface ForwardedKey {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}
