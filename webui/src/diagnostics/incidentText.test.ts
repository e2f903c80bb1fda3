import { describe, expect, it } from "vitest";
import { describeIncident, inTellingOrder } from "./incidentText";
import type { Report } from "./reportFields";

const crash = (extra: Report = {}): Report => ({ reportId: "r1", incidentType: "native_process_crash", lastAction: "tracks.add", appState: "idle", details: {}, ...extra });
const pluginCrash = crash({
  appState: "playing",
  details: { pluginFault: { culprit: "plugin", code: 11, plugins: [{ pluginName: "Delay", pluginFormat: "LV2", pluginIdentifier: "http://x/Delay" }] } },
});
const slowSummary = { outcome: "completed", totalMs: 13000, beforeProfileMs: 300, cpuPercentOfWall: 20, machine: { systemCpuBusyPercent: 95 }, phases: [] };

/** The details of a dropout report as the native side writes them: the device figures twice. */
const dropoutDetails = (device: Record<string, unknown>) => {
  const audioDevice = { schema: 2, triggerKind: "device_xrun", windowMs: 60000, sampleRate: 48000, ...device };
  return { summary: { profileType: "audio_device", outcome: "dropouts", context: audioDevice }, audioDevice, profileJournal: "" };
};

describe("plain words of a report", () => {
  const cases: [string, Report, string][] = [
    ["a plug-in crash", pluginCrash, "Delay (LV2) crashed and closed Quillmoor Pro while you were playing."],
    ["a crash of the program", crash({ appState: "hydrating_session" }), "Quillmoor Pro crashed last time while opening a session."],
    ["an abort of its own", { incidentType: "process_aborted", details: { senderIsSelf: true, senderName: "quillmoor-pro" } }, "Quillmoor Pro stopped itself after an internal error."],
    ["an abort sent by another program", { incidentType: "process_aborted", details: { senderIsSelf: false, senderName: "htop" } }, "Quillmoor Pro was ended by htop."],
    ["a hang ended by the desktop", { incidentType: "process_terminated", details: { senderName: "systemd" } }, "Quillmoor Pro stopped responding, and systemd ended it."],
    ["a lost terminal", { incidentType: "process_hung_up", details: {} }, "Quillmoor Pro was closed because the terminal or session that started it went away."],
    ["out of memory", { incidentType: "abnormal_process_exit", peakRssMb: 3000, details: { exitClassification: "likely_oom_kill" } }, "The system closed Quillmoor Pro, probably because the computer ran out of memory (it was using 2.9 GB)."],
    ["an end while starting", { incidentType: "abnormal_process_exit", details: { exitClassification: "died_during_boot" } }, "Quillmoor Pro ended unexpectedly while starting."],
    ["an end while opening", { incidentType: "abnormal_process_exit", details: { exitClassification: "died_during_session_load" } }, "Quillmoor Pro ended unexpectedly while opening a session."],
    ["an end while closing", { incidentType: "abnormal_process_exit", details: { exitClassification: "died_during_shutdown" } }, "Quillmoor Pro ended unexpectedly while closing."],
    ["an end without a cause", { incidentType: "abnormal_process_exit", details: { exitClassification: "died_while_running" } }, "Quillmoor Pro ended unexpectedly (force-quit, killed, or the computer lost power)."],
    ["an interrupted scan", { incidentType: "plugin_scan_interrupted", details: {} }, "A plug-in scan did not finish last time."],
    ["a scan with problems", { incidentType: "plugin_scan_abnormality", details: {} }, "A plug-in scan found problems."],
    ["a slow start", { incidentType: "slow_app_boot", details: { summary: slowSummary } }, "Quillmoor Pro took 13.3 s to start last time: your computer was busy with other work."],
    ["a slow session load", { incidentType: "slow_session_hydration", details: { summary: { ...slowSummary, beforeProfileMs: -1 } } }, "Quillmoor Pro took 13.0 s to open a session last time: your computer was busy with other work."],
    ["dropouts", { incidentType: "slow_audio_device", details: dropoutDetails({ triggerCount: 12, outputBufferSize: 128, inputBufferSize: 256 }) }, "Audio broke up last time (12 dropouts in a minute at a 128-sample buffer)."],
    ["dropouts of an input alone", { incidentType: "slow_audio_device", details: dropoutDetails({ triggerCount: 1, outputBufferSize: 0, inputBufferSize: 256 }) }, "Audio broke up last time (1 dropout in a minute at a 256-sample buffer)."],
    ["dropouts without figures", { incidentType: "slow_audio_device", details: { audioDevice: "not an object" } }, "Audio broke up last time."],
    ["a reloaded page", { incidentType: "webkit_renderer_terminated", details: {} }, "The window's page stopped and was reloaded."],
    ["an unknown type", { incidentType: "future_thing", details: {} }, "Quillmoor Pro recorded a problem (future_thing)."],
    ["a report with no type", { reportId: "x" }, "Quillmoor Pro recorded a problem (of an unknown kind)."],
  ];

  it.each(cases)("%s", (_, report, sentence) => {
    expect(describeIncident(report).sentence).toBe(sentence);
  });

  it("announces only what the user should hear about", () => {
    const silent = ["os_session_ended", "diagnostic_report_quarantined", "user_report", "frontend_diagnostic"];
    for (const incidentType of silent) expect(describeIncident({ incidentType, details: {} }).announce).toBe(false);
    expect(describeIncident(pluginCrash).announce).toBe(true);
    expect(describeIncident({ incidentType: "future_thing" }).announce).toBe(true);
  });

  it("merges the start-up notice about the same crash and offers the crash-blocked list", () => {
    const notice = { code: "plugin_crash_blocked", title: "Plug-in blocked", message: "Delay crashed and was blocked. Settings > Plug-ins, under Crash-Blocked Plugins." };
    const other = { code: "scan", title: "", message: "Reverb was blocked during the scan." };
    const incident = describeIncident(pluginCrash, [notice, other]);
    expect(incident.facts).toContain(notice.message);
    expect(incident.facts).not.toContain(other.message);
    expect(incident.offers.crashBlockedPlugins).toBe(true);
    expect(incident.facts).toContain("It stopped on a memory access fault.");
  });

  it("names the last action of a program crash and keeps malformed fields harmless", () => {
    expect(describeIncident(crash()).facts).toEqual(["Your last action: tracks.add"]);
    const hostile = describeIncident({ incidentType: "process_terminated", details: { senderName: "ev\u0007il\u001b[31m" }, lastAction: 42 });
    expect(hostile.sentence).toBe("Quillmoor Pro stopped responding, and evil[31m ended it.");
    expect(hostile.facts).toEqual([]);
    expect(describeIncident({ incidentType: "native_process_crash", details: "not an object" }).sentence).toBe("Quillmoor Pro crashed last time.");
  });

  it("tells how a run ended before what else happened in it", () => {
    const report = (reportId: string, incidentType: string): Report => ({ reportId, incidentType });
    const queue = [report("slow", "slow_app_boot"), report("dropouts", "slow_audio_device"), report("crash", "native_process_crash"), report("killed", "abnormal_process_exit")];
    expect(inTellingOrder(queue).map((r) => r.reportId)).toEqual(["crash", "killed", "slow", "dropouts"]);
  });
});
