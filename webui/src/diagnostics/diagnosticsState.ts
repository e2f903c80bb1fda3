import { batch, signal } from "@preact/signals";
import type { AppContext } from "../app/context";
import type { Online } from "../online/onlineState";
import { describeIncident, inTellingOrder, noticesAbout, type Incident } from "./incidentText";
import { incidentType, parseReports, parseStartupNotices, reportId, textOf, type Report, type StartupNotice } from "./reportFields";
import { isObject } from "../bridge/errors";
import { readSeenIds, SEEN_REPORTS_KEY, withSeenIds } from "./supportCase";
import { failureParams, fetchPost, outcomeText, sendReport, uploadBody, type UploadOutcome } from "./upload";

/** The previous-run notice: the reports of the last run not announced before, the first of
    them in full, and the start-up notices that no report covers. */
export interface LastTimeCard {
  report: Report | null;
  incident: Incident | null;
  /** Start-up notices about other things than the report. */
  notices: StartupNotice[];
  /** Further reports, listed in the Reports tab. */
  more: number;
}

export type DiagnosticsTab = "reports" | "lastStart" | "trace" | "case";

/** What sending one report is doing or came to. */
export type SendState = { kind: "sending" } | { kind: "done"; outcome: UploadOutcome; text: string };

/** The screens the notice's actions lead to, which other parts of the page own. */
export interface DiagnosticsWays {
  /** The plug-in manager on its blocked lists, where "Crash-Blocked Plugins" are. */
  openCrashBlockedPlugins: () => void;
  /** File > Session Settings… with the buffer size focused. */
  openBufferSize: () => void;
}

const AUTO_SEND_KEY = "quillmoor.diagnostics.autoSend";
const STATE_FILE = "diagnostics-page.json";

/** The page side of diagnostics: the notice about the last run, the report queue and its
    uploads, and the Diagnostics window. `start` runs once the page has shown its first frame
    and told the native side so. */
export function createDiagnostics(context: AppContext, online: Online, ways: DiagnosticsWays) {
  const call = <T = unknown>(method: string, params: Record<string, unknown> = {}) => context.bridge.call<T>(method, params);
  const reports = signal<Report[]>([]);
  const card = signal<LastTimeCard | null>(null);
  const openReport = signal<Report | null>(null);
  const windowTab = signal<DiagnosticsTab | null>(null);
  /** The slow-start report whose start the Last start tab explains first ("Why was it slow?"). */
  const slowStart = signal<Report | null>(null);
  const problemDialog = signal(false);
  const sending = signal<Record<string, SendState>>({});
  const autoSend = signal(false);
  let dataFolder: string | null = null;
  let seen = new Set<string>();

  const log = (message: string) => void context.api.app.log(message).catch(() => {});

  const folder = async () => {
    // The program's own data folder, which holds "Diagnostics".
    if (dataFolder === null) dataFolder = (await call<{ path: string }>("fs.getAppSupportDir")).path;
    return dataFolder;
  };
  const diagnosticsFolder = async () => `${await folder()}/Diagnostics`;

  //==============================================================================
  // What the page remembers between runs: which reports it announced, and whether it sends
  // them by itself. Kept in the data folder (the web view's storage ends with the run) and
  // mirrored in page storage.

  const loadRemembered = async () => {
    const storage = safeStorage();
    seen = readSeenIds(storage);
    autoSend.value = storage?.getItem(AUTO_SEND_KEY) === "true";
    try {
      const read = await online.api.files.readFile(`${await folder()}/${STATE_FILE}`);
      if (read.success && typeof read.contents === "string") {
        const kept: unknown = JSON.parse(read.contents);
        if (typeof kept === "object" && kept !== null) {
          const { seenReports, autoSend: keptAutoSend } = kept as { seenReports?: unknown; autoSend?: unknown };
          seen = new Set([...seen, ...readSeenIds({ getItem: () => JSON.stringify(seenReports ?? []) })]);
          if (typeof keptAutoSend === "boolean") autoSend.value = keptAutoSend;
        }
      }
    } catch {
      // nothing kept yet
    }
  };

  const remember = async () => {
    const seenText = withSeenIds(seen, []);
    safeStorage()?.setItem(SEEN_REPORTS_KEY, seenText);
    safeStorage()?.setItem(AUTO_SEND_KEY, String(autoSend.value));
    try {
      await online.api.files.writeFileAtomic(`${await folder()}/${STATE_FILE}`, JSON.stringify({ seenReports: JSON.parse(seenText), autoSend: autoSend.value }));
    } catch (error) {
      log(`diagnostics: could not keep the announced reports: ${String(error)}`);
    }
  };

  //==============================================================================
  const refresh = async () => {
    reports.value = parseReports(await call("diagnostics.getQueuedReports"));
    return reports.value;
  };

  /** This run's id, from the run marker the native side writes before the page loads; null
      when it cannot be read. */
  const thisRunId = async (): Promise<string | null> => {
    try {
      const read = await online.api.files.readFile(`${await diagnosticsFolder()}/current-run.json`);
      const marker: unknown = read.success && typeof read.contents === "string" ? JSON.parse(read.contents) : null;
      return isObject(marker) && typeof marker.runId === "string" && marker.runId !== "" ? marker.runId : null;
    } catch {
      return null;
    }
  };

  /** The card for the reports not announced yet, and the start-up notices. Reports this run
      made itself (a slow start of this very start) wait for the next start: they are about
      this time, not the last. */
  const buildCard = (queued: Report[], notices: StartupNotice[], runId: string | null): LastTimeCard | null => {
    const fresh = inTellingOrder(queued.filter((r) => !seen.has(reportId(r)) && describeIncident(r).announce && (runId === null || textOf(r.previousRunId) !== runId)));
    const first = fresh[0] ?? null;
    const incident = first ? describeIncident(first, notices) : null;
    const covered = new Set(incident ? noticesAbout(incident.plugins, notices) : []);
    const rest = notices.filter((n) => !covered.has(n));
    if (!first && rest.length === 0) return null;
    for (const report of fresh) seen.add(reportId(report));
    return { report: first, incident, notices: rest, more: Math.max(0, fresh.length - 1) };
  };

  const start = async () => {
    await loadRemembered();
    const notices = parseStartupNotices(await call("app.takeStartupNotices").catch(() => []));
    const queued = await refresh().catch((error: unknown) => {
      log(`diagnostics: the report queue could not be read: ${String(error)}`);
      return [] as Report[];
    });
    const built = buildCard(queued, notices, await thisRunId());
    card.value = built;
    if (built?.report) await remember();
    if (autoSend.value && online.addresses.value.reportUrl) await sendAll();
  };

  //==============================================================================
  // Sending, saving and removing reports.

  const setSending = (id: string, state: SendState) => (sending.value = { ...sending.value, [id]: state });

  /** Uploads one report and tells the native side how it went. False when the native side
      no longer had it (the pass stops there). */
  const send = async (report: Report): Promise<boolean> => {
    const address = online.addresses.value.reportUrl;
    const id = reportId(report);
    if (!address || sending.value[id]?.kind === "sending") return true;
    setSending(id, { kind: "sending" });
    const outcome = await sendReport(report, fetchPost(address));
    let stillQueued = true;
    if (outcome.kind === "delivered") stillQueued = (await call<boolean>("diagnostics.acknowledgeQueuedReport", { reportId: id, delivered: true })) === true;
    else if (outcome.kind === "failed") await call("diagnostics.reportUploadFailed", failureParams(report, outcome)).catch(() => {});
    setSending(id, { kind: "done", outcome, text: outcomeText(outcome) });
    await refresh().catch(() => {});
    if (card.value?.report && reportId(card.value.report) === id && outcome.kind === "delivered") card.value = null;
    return stillQueued;
  };

  const sendAll = async () => {
    for (const report of await refresh()) {
      const state = sending.value[reportId(report)];
      if (state?.kind === "done" && state.outcome.kind === "failed" && state.outcome.reason !== "server_error") continue;
      if (!(await send(report))) break;
    }
  };

  /** The user's "Don't send" and "Delete": the report leaves the queue, logged as declined. */
  const discard = async (report: Report) => {
    await call("diagnostics.acknowledgeQueuedReport", { reportId: reportId(report), delivered: false });
    batch(() => {
      if (card.value?.report && reportId(card.value.report) === reportId(report)) card.value = null;
      if (openReport.value && reportId(openReport.value) === reportId(report)) openReport.value = null;
    });
    await refresh().catch(() => {});
  };

  /** Offers the body that would be sent in a save dialog. */
  const save = async (report: Report) => {
    const name = `Quillmoor Pro report ${incidentType(report) || "report"} ${reportId(report).slice(0, 8)}.json`;
    await call("fs.saveFileDialog", { base64: base64OfText(uploadBody(report)), filename: name, saveRequestId: `report-${reportId(report)}` });
  };

  const setAutoSend = async (on: boolean) => {
    autoSend.value = on;
    await remember();
    if (on && online.addresses.value.reportUrl) await sendAll();
  };

  /** Help > Report a Problem…: queues the user's own report and shows it. */
  const reportProblem = async (description: string) => {
    const queued = await call<boolean>("diagnostics.enqueueReport", { incidentType: "user_report", details: { description } });
    if (queued !== true) throw new Error("The report could not be written.");
    const before = new Set(reports.value.map(reportId));
    const after = await refresh();
    const made = after.find((r) => !before.has(reportId(r)) && incidentType(r) === "user_report") ?? null;
    openReport.value = made;
  };

  /** Opens the Diagnostics window on a tab; `explained` is the slow start to explain there. */
  const showWindow = (tab: DiagnosticsTab, explained: Report | null = null) =>
    batch(() => {
      slowStart.value = explained;
      windowTab.value = tab;
    });

  const install = () => {
    const stop = context.commands.registerAll({
      "help.diagnostics": { run: () => showWindow("reports"), enabled: () => context.connected },
      "help.reportProblem": { run: () => (problemDialog.value = true), enabled: () => context.connected },
      "help.supportCase": { run: () => showWindow("case"), enabled: () => context.connected },
    });
    return stop;
  };

  return {
    reports,
    card,
    openReport,
    windowTab,
    slowStart,
    showWindow,
    problemDialog,
    sending,
    autoSend,
    online,
    ways,
    call,
    install,
    start,
    refresh,
    send,
    sendAll,
    discard,
    save,
    setAutoSend,
    reportProblem,
    diagnosticsFolder,
    dismissCard: () => (card.value = null),
  };
}

export type Diagnostics = ReturnType<typeof createDiagnostics>;

function safeStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

/** Standard base64 of a text's UTF-8 bytes. */
export function base64OfText(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}
