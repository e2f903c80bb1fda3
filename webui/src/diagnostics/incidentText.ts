import { slowStartCause, startTookMs } from "./slowStart";
import { detailsOf, incidentType, numberOf, objectOf, printable, textOf, type Report, type StartupNotice } from "./reportFields";

const APP = "Quillmoor Pro";

/** What a report means, in plain words: the sentence, then the facts it rests on, and what
    the user can do about it from the notice. */
export interface Incident {
  sentence: string;
  facts: string[];
  /** False for reports that are listed in the Diagnostics window but never announced. */
  announce: boolean;
  offers: {
    crashBlockedPlugins?: boolean;
    bufferSize?: boolean;
    whySlow?: boolean;
  };
  /** The plug-ins the crash was blamed on, as "Name (FORMAT)". */
  plugins: string[];
}

/** Reports that are listed but never announced: the system's own endings, the queue's own
    notes, and reports the page made itself. */
const UNANNOUNCED = new Set(["os_session_ended", "diagnostic_report_quarantined", "user_report", "frontend_diagnostic"]);

function whileDoing(report: Report): string {
  switch (textOf(report.appState)) {
    case "playing":
      return " while you were playing";
    case "hydrating_session":
      return " while opening a session";
    case "booting":
    case "scanning_plugins":
      return " while starting";
    case "quitting":
      return " while closing";
    default:
      return "";
  }
}

function lastActionFact(report: Report): string[] {
  const action = textOf(report.lastAction);
  return action && action !== "unknown" && !action.startsWith("app.") ? [`Your last action: ${action}`] : [];
}

function pluginNames(report: Report): string[] {
  const fault = objectOf(detailsOf(report).pluginFault);
  if (textOf(fault.culprit) !== "plugin" || !Array.isArray(fault.plugins)) return [];
  return fault.plugins.map(objectOf).map((p) => {
    const name = textOf(p.pluginName) || textOf(p.pluginIdentifier) || "A plug-in";
    const format = textOf(p.pluginFormat);
    return format && format !== "Unknown" ? `${name} (${format})` : name;
  });
}

function signalFact(report: Report): string[] {
  const fault = objectOf(detailsOf(report).pluginFault);
  const code = numberOf(fault.code);
  const names: Record<number, string> = { 4: "an illegal instruction", 6: "an abort", 7: "a bus error", 8: "an arithmetic error", 11: "a memory access fault" };
  return code > 0 ? [`It stopped on ${names[code] ?? `signal ${code}`}.`] : [];
}

function list(names: string[]): string {
  return names.length <= 1 ? (names[0] ?? "") : `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

function gigabytes(mb: number): string {
  return `${(mb / 1024).toFixed(1)} GB`;
}

function abnormalExit(report: Report): string {
  const details = detailsOf(report);
  switch (textOf(details.exitClassification)) {
    case "likely_oom_kill": {
      const peak = numberOf(report.peakRssMb);
      return `The system closed ${APP}, probably because the computer ran out of memory${peak > 0 ? ` (it was using ${gigabytes(peak)})` : ""}.`;
    }
    case "died_during_boot":
      return `${APP} ended unexpectedly while starting.`;
    case "died_during_session_load":
      return `${APP} ended unexpectedly while opening a session.`;
    case "died_during_shutdown":
      return `${APP} ended unexpectedly while closing.`;
    default:
      return `${APP} ended unexpectedly (force-quit, killed, or the computer lost power).`;
  }
}

/** " (12 dropouts in a minute at a 128-sample buffer)" from the device figures of a dropout
    report: the count that set it off, its window, and the buffer the callback ran with. */
function dropoutFigures(device: Record<string, unknown>): string {
  const dropouts = numberOf(device.triggerCount);
  if (dropouts <= 0) return "";
  const windowMs = numberOf(device.windowMs);
  const within = windowMs === 60000 ? " in a minute" : windowMs > 0 ? ` in ${Math.round(windowMs / 1000)} s` : "";
  const buffer = numberOf(device.outputBufferSize) > 0 ? numberOf(device.outputBufferSize) : numberOf(device.inputBufferSize);
  return ` (${dropouts} dropout${dropouts === 1 ? "" : "s"}${within}${buffer > 0 ? ` at a ${buffer}-sample buffer` : ""})`;
}

function slowReport(report: Report, what: string): Incident {
  const summary = detailsOf(report).summary;
  const cause = slowStartCause(summary);
  return {
    sentence: `${APP} took ${(startTookMs(summary) / 1000).toFixed(1)} s to ${what} last time: ${cause.sentence}.`,
    facts: cause.figures,
    announce: true,
    offers: { whySlow: true },
    plugins: [],
  };
}

/** The plain words of one report. `notices` are the start-up notices of this start; those
    about the same crash add their sentences (the caller removes them from the list). */
export function describeIncident(report: Report, notices: readonly StartupNotice[] = []): Incident {
  const type = incidentType(report);
  const details = detailsOf(report);
  const plain = (sentence: string, facts: string[] = []): Incident => ({ sentence, facts, announce: !UNANNOUNCED.has(type), offers: {}, plugins: [] });

  switch (type) {
    case "native_process_crash": {
      const plugins = pluginNames(report);
      if (plugins.length > 0) {
        const merged = noticesAbout(plugins, notices).map((n) => n.message);
        return {
          sentence: `${list(plugins)} crashed and closed ${APP}${whileDoing(report)}.`,
          facts: [...merged, ...signalFact(report), ...lastActionFact(report)],
          announce: true,
          offers: { crashBlockedPlugins: true },
          plugins,
        };
      }
      return plain(`${APP} crashed last time${whileDoing(report)}.`, lastActionFact(report));
    }
    case "process_aborted": {
      const sender = textOf(details.senderName);
      return details.senderIsSelf === true || sender === ""
        ? plain(`${APP} stopped itself after an internal error.`, lastActionFact(report))
        : plain(`${APP} was ended by ${sender}.`, lastActionFact(report));
    }
    case "process_terminated":
      return plain(`${APP} stopped responding, and ${textOf(details.senderName) || "another program"} ended it.`, lastActionFact(report));
    case "process_hung_up":
      return plain(`${APP} was closed because the terminal or session that started it went away.`);
    case "abnormal_process_exit":
      return plain(abnormalExit(report), lastActionFact(report));
    case "plugin_scan_interrupted":
      return plain("A plug-in scan did not finish last time.");
    case "plugin_scan_abnormality":
      return plain("A plug-in scan found problems.");
    case "slow_app_boot":
      return slowReport(report, "start");
    case "slow_session_hydration":
      return slowReport(report, "open a session");
    case "slow_audio_device":
      return { ...plain(`Audio broke up last time${dropoutFigures(objectOf(details.audioDevice))}.`), offers: { bufferSize: true } };
    case "webkit_renderer_terminated":
      return plain("The window's page stopped and was reloaded.");
    case "os_session_ended":
      return plain(`${APP} was closed when the computer shut down or you logged out.`);
    case "diagnostic_report_quarantined":
      return plain(`A report could not be sent and was set aside (${textOf(details.reason) || "unreadable"}).`);
    case "user_report":
      return plain(`You reported a problem${textOf(details.description) ? `: ${printable(textOf(details.description)).slice(0, 200)}` : "."}`);
    default:
      return plain(`${APP} recorded a problem (${type || "of an unknown kind"}).`);
  }
}

/** How a run ended: told before anything else that happened in it. */
const ENDINGS = new Set(["native_process_crash", "process_aborted", "process_terminated", "process_hung_up", "abnormal_process_exit"]);

/** The reports in the order a notice tells them: how a run ended first, then the rest, each
    group in the queue's order. */
export function inTellingOrder(reports: readonly Report[]): Report[] {
  return [...reports.filter((r) => ENDINGS.has(incidentType(r))), ...reports.filter((r) => !ENDINGS.has(incidentType(r)))];
}

/** The start-up notices that are about the crash of these plug-ins. */
export function noticesAbout(plugins: readonly string[], notices: readonly StartupNotice[]): StartupNotice[] {
  const names = plugins.map((p) => p.replace(/ \([^)]*\)$/, ""));
  return notices.filter((n) => names.some((name) => name !== "" && (n.message.includes(name) || n.title.includes(name))));
}
