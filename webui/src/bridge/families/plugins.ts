import type { Call, NoParams } from "../methods";

/** Where a scan is: "progress" is there while a file is examined ("current" never passes
    "total"). */
export interface PluginScanStatus {
  scanning: boolean;
  cancellable: boolean;
  progress?: { pluginName: string; current: number; total: number };
}

/** The folders searched: the user's ("exists" false when the folder is gone) and the
    standard ones. */
export interface PluginFoldersState {
  folders: { path: string; exists: boolean }[];
  standardFolders: string[];
  formats: string[];
}

/** What became of the folder the native chooser gave; "path" is the chosen folder. */
export interface AddPluginFolderResult extends Partial<PluginFoldersState> {
  result: "added" | "already_listed" | "not_a_folder" | "too_many" | "cancelled";
  path?: string;
}

export interface PluginsMethods {
  "plugins.scan": { params: NoParams; result: { started: boolean } };
  "plugins.rescanAll": { params: NoParams; result: { started: boolean } };
  "plugins.cancelScan": { params: NoParams; result: { result: string } };
  "plugins.getScanStatus": { params: NoParams; result: PluginScanStatus };
  "plugins.getScanned": { params: NoParams; result: unknown[] };
  "plugins.getBlocked": { params: NoParams; result: unknown[] };
  "plugins.getInstantiationBlocked": { params: NoParams; result: unknown[] };
  "plugins.unblock": { params: { id: string }; result: { ok: boolean } };
  "plugins.unblockInstantiation": { params: { id: string }; result: { ok: boolean } };
  "plugins.getSearchFolders": { params: NoParams; result: PluginFoldersState };
  "plugins.addSearchFolder": { params: NoParams; result: AddPluginFolderResult };
  "plugins.removeSearchFolder": { params: { path: string }; result: PluginFoldersState };
  "plugins.getRescanDebugLogs": { params: NoParams; result: string };
}

/** The plug-in manager's calls. Ids passed back are the keys the lists gave; the page never
    names a file or folder of its own (a folder to remove is one the lists gave). */
export function pluginsFamily(call: Call) {
  return {
    scan: () => call("plugins.scan"),
    /** Forgets what is known and examines everything again. */
    rescanAll: () => call("plugins.rescanAll"),
    cancelScan: () => call("plugins.cancelScan"),
    getScanStatus: () => call("plugins.getScanStatus"),
    getScanned: () => call("plugins.getScanned"),
    getBlocked: () => call("plugins.getBlocked"),
    getInstantiationBlocked: () => call("plugins.getInstantiationBlocked"),
    /** Lets the scan examine a failed plug-in again; a scan follows. */
    unblock: (id: string) => call("plugins.unblock", { id }),
    unblockInstantiation: (id: string) => call("plugins.unblockInstantiation", { id }),
    getSearchFolders: () => call("plugins.getSearchFolders"),
    /** Opens the native folder chooser; the answer says what became of the choice. */
    addSearchFolder: () => call("plugins.addSearchFolder"),
    removeSearchFolder: (path: string) => call("plugins.removeSearchFolder", { path }),
    getRescanDebugLogs: () => call("plugins.getRescanDebugLogs"),
  };
}
