import { signal } from "@preact/signals";
import type { AppContext } from "../app/context";
import { isObject } from "../bridge/errors";
import {
  applyCancelReply,
  applyScanCompletePush,
  applyScanProgressPush,
  applyScanStatus,
  idleScan,
  scanRequested,
  ScanProgress,
} from "./scanProgress";

/** Calls `flush` once in the next animation frame however often it is asked for. */
export function frameThrottle(flush: () => void, requestFrame: (run: () => void) => unknown = defaultRequestFrame): () => void {
  let waiting = false;
  return () => {
    if (waiting) return;
    waiting = true;
    requestFrame(() => {
      waiting = false;
      flush();
    });
  };
}

function defaultRequestFrame(run: () => void): unknown {
  return typeof requestAnimationFrame === "function" ? requestAnimationFrame(run) : setTimeout(run, 16);
}

/** The plug-in manager's state: the scan as the pushes tell it (shown at most once per
    animation frame), whether the dialog is open, and a revision that moves whenever the
    lists may have changed. */
/** The dialog's lists: installed plug-ins, blocked ones (by the scan or after a crash), folders. */
export type PluginsTab = "installed" | "blocked" | "folders";

export function createPluginsState(context: AppContext) {
  const api = context.api.plugins;
  const scan = signal<ScanProgress>(idleScan);
  const dialogOpen = signal(false);
  /** The list the dialog shows first when it opens. */
  const firstTab = signal<PluginsTab>("installed");
  /** Moves on every completed scan and catalogue change: the open dialog re-reads. */
  const listsRevision = signal(0);
  let model: ScanProgress = idleScan;
  let completions = 0;
  let opener: HTMLElement | null = null;

  const show = frameThrottle(() => (scan.value = model));
  const update = (next: ScanProgress, now = false) => {
    if (next === model) return;
    model = next;
    if (now) scan.value = model;
    else show();
  };

  const refreshStatus = () =>
    api.getScanStatus().then(
      (reply) => update(applyScanStatus(model, reply), true),
      () => {},
    );

  const install = () => {
    const stops = [
      context.pushes.on("pluginScanProgress", (data) => update(applyScanProgressPush(model, data))),
      context.pushes.on("pluginScanComplete", (data) => {
        completions++;
        update(applyScanCompletePush(model, data), true);
        listsRevision.value++;
      }),
      context.pushes.on("pluginCatalogChanged", () => listsRevision.value++),
    ];
    if (context.connected) void refreshStatus();
    return () => stops.forEach((stop) => stop());
  };

  /** Starts a scan; `start` is the native call. A completion that overtook the reply
      leaves the scan ended. */
  const startScan = async (start: () => Promise<unknown>) => {
    const before = completions;
    const reply = await start();
    if (isObject(reply) && reply.started === true && completions === before) update(scanRequested(model), true);
  };

  const actions = {
    scan: () => context.act("plugins", () => startScan(api.scan)),
    rescanAll: () => context.act("plugins", () => startScan(api.rescanAll)),
    cancel: () => context.act("plugins", async () => update(applyCancelReply(model, await api.cancelScan()), true)),
    unblock: (id: string) => context.act("plugins", () => startScan(() => api.unblock(id).then(() => ({ started: true })))),
    unblockInstantiation: (id: string) =>
      context.act("plugins", async () => {
        await api.unblockInstantiation(id);
        listsRevision.value++;
      }),
  };

  const open = (tab: PluginsTab = "installed") => {
    firstTab.value = tab;
    const active = typeof document !== "undefined" ? document.activeElement : null;
    opener = active instanceof HTMLElement ? active : null;
    dialogOpen.value = true;
    void refreshStatus();
  };

  const close = () => {
    dialogOpen.value = false;
    const back = opener;
    opener = null;
    if (back?.isConnected) setTimeout(() => back.focus(), 0);
  };

  return { api, scan, dialogOpen, firstTab, listsRevision, install, open, close, actions };
}

export type PluginsState = ReturnType<typeof createPluginsState>;
