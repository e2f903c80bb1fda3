/** The plug-in manager dialog, where plug-ins blocked after a crash are listed under
    "Crash-Blocked Plugins". It comes with plug-in scanning; until then the commands that
    lead to it are shown disabled with this reason. */
export const PLUGIN_MANAGER_MISSING = "The plug-in manager comes with plug-in scanning";

let open: (() => void) | null = null;

/** Installed by the plug-in manager when it is part of the page. */
export function setPluginManagerOpener(opener: (() => void) | null) {
  open = opener;
}

export function pluginManagerAvailable(): boolean {
  return open !== null;
}

export function openPluginManager() {
  open?.();
}
