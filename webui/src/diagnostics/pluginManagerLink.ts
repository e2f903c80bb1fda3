/** The plug-in manager dialog, where plug-ins blocked after a crash are listed under
    "Crash-Blocked Plugins". The workspace installs the opener; before then (and in a page
    without the manager) the commands that lead to it are shown disabled with this reason. */
export const PLUGIN_MANAGER_MISSING = "The plug-in manager is not available";

/** The list the manager shows first. */
export type PluginManagerList = "installed" | "blocked";

let open: ((list: PluginManagerList) => void) | null = null;

/** Installed by the workspace that holds the plug-in manager. */
export function setPluginManagerOpener(opener: ((list: PluginManagerList) => void) | null) {
  open = opener;
}

export function pluginManagerAvailable(): boolean {
  return open !== null;
}

export function openPluginManager(list: PluginManagerList = "installed") {
  open?.(list);
}
