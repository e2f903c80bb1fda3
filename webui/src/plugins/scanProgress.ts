import { isObject } from "../bridge/errors";

/** Who started the scan: the page (its pushes say whether it can be cancelled) or the
    program itself at start-up (its pushes have three keys and cannot be cancelled). */
export type ScanOrigin = "page" | "program";

export interface ScanOutcome {
  cancelled: boolean;
  filesDone: number;
  filesTotal: number;
}

export interface ScanProgress {
  scanning: boolean;
  origin: ScanOrigin | null;
  current: number;
  total: number;
  pluginName: string;
  cancellable: boolean;
  /** The user asked to cancel and the scan has not ended yet. */
  cancelling: boolean;
  /** How the last scan ended, while no other runs. */
  outcome: ScanOutcome | null;
}

export const idleScan: ScanProgress = {
  scanning: false,
  origin: null,
  current: 0,
  total: 0,
  pluginName: "",
  cancellable: false,
  cancelling: false,
  outcome: null,
};

const count = (value: unknown) => (typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0);

/** The state after a "plugins.getScanStatus" reply: a running scan is picked up where it
    is; an idle reply ends one the page still shows as running. */
export function applyScanStatus(state: ScanProgress, reply: unknown): ScanProgress {
  if (!isObject(reply)) return state;
  if (reply.scanning !== true) return state.scanning ? { ...state, scanning: false, cancellable: false, cancelling: false } : state;

  const progress = isObject(reply.progress) ? reply.progress : {};
  const total = count(progress.total);
  const cancellable = reply.cancellable === true;
  return {
    ...state,
    scanning: true,
    origin: cancellable ? "page" : (state.origin ?? "program"),
    total,
    current: Math.min(Math.max(state.scanning ? state.current : 0, count(progress.current)), total),
    pluginName: typeof progress.pluginName === "string" && progress.pluginName !== "" ? progress.pluginName : state.pluginName,
    cancellable: cancellable && !state.cancelling,
    outcome: null,
  };
}

/** The state after the page asked for a scan and the native side said it started. */
export function scanRequested(state: ScanProgress): ScanProgress {
  if (state.scanning) return state;
  return { ...idleScan, scanning: true, origin: "page", cancellable: true };
}

/** The state after a "pluginScanProgress" push. A page scan's push has four keys
    ("cancellable" among them), a program scan's three. Counts never run backwards within
    a scan and never past the total; a push arriving after its scan completed is dropped. */
export function applyScanProgressPush(state: ScanProgress, data: unknown): ScanProgress {
  if (!isObject(data)) return state;
  const total = count(data.total);
  const current = Math.min(count(data.current), total);
  const fromPage = "cancellable" in data;

  if (!state.scanning) {
    const last = state.outcome;
    // A late push of the scan that just ended: same total, no further back than its end.
    if (last && total === last.filesTotal && current >= Math.min(last.filesDone, total)) return state;
  }

  const sameScan = state.scanning && total === state.total;
  const origin: ScanOrigin = fromPage || state.origin === "page" ? "page" : "program";
  return {
    scanning: true,
    origin,
    total,
    current: sameScan ? Math.max(state.current, current) : current,
    pluginName: typeof data.pluginName === "string" && data.pluginName !== "" ? data.pluginName : state.pluginName,
    cancellable: origin === "page" && data.cancellable === true && !state.cancelling,
    cancelling: state.scanning && state.cancelling,
    outcome: null,
  };
}

/** The state after a "pluginScanComplete" push: an object {"cancelled", "filesDone",
    "filesTotal"} for a page scan, nothing (or null) for a scan the program ran. A second
    completion of the same scan changes nothing. */
export function applyScanCompletePush(state: ScanProgress, data: unknown): ScanProgress {
  if (!state.scanning && state.outcome) return state;
  const outcome: ScanOutcome = isObject(data)
    ? { cancelled: data.cancelled === true, filesTotal: count(data.filesTotal), filesDone: Math.min(count(data.filesDone), count(data.filesTotal)) }
    : { cancelled: false, filesDone: state.current, filesTotal: state.total };
  return { ...state, scanning: false, cancellable: false, cancelling: false, current: outcome.filesDone, total: outcome.filesTotal, outcome };
}

/** The state after the user pressed "Cancel scan" and the native side answered. */
export function applyCancelReply(state: ScanProgress, reply: unknown): ScanProgress {
  const result = isObject(reply) ? reply.result : undefined;
  if (result === "cancelling" && state.scanning) return { ...state, cancelling: true, cancellable: false };
  return state;
}

/** The bar's words: "12 of 375: ZamComp". */
export function progressText(state: ScanProgress): string {
  const counts = `${state.current} of ${state.total}`;
  return state.pluginName ? `${counts}: ${state.pluginName}` : counts;
}

/** The status line under the bar. */
export function outcomeText(state: ScanProgress): string {
  if (state.scanning) return state.cancelling ? "Cancelling the scan…" : "Scanning…";
  const outcome = state.outcome;
  if (!outcome) return "";
  if (outcome.cancelled) return `Scan cancelled after ${outcome.filesDone} of ${outcome.filesTotal}`;
  return `Scan finished: ${outcome.filesDone} ${outcome.filesDone === 1 ? "file" : "files"} examined`;
}

/** The top bar's short form: "Scanning plug-ins 12/375". */
export function indicatorText(state: ScanProgress): string {
  return `Scanning plug-ins ${state.current}/${state.total}`;
}
