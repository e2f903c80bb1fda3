import type { Report } from "./reportFields";

/** Reports of every shape the upload treats specially, built the same way each time. */
export function uploadFixtures(): Record<string, Report> {
  const line = (i: number) => `[trace] ${i} opened "/home/user/Music/Song ${i}.qms" in ${i % 97} ms\\ok\n`;
  const lines = (n: number) => Array.from({ length: n }, (_, i) => line(i)).join("");
  const common = (incidentType: string, id: string): Report => ({
    schemaVersion: 3,
    reportId: id,
    incidentType,
    occurredAt: "2026-12-17T22:01:02.345+00:00",
    appVersion: "1.1.3",
    operatingSystem: "Linux",
    cpuVendor: "GenuineIntel",
    cpuModel: "Some CPU @ 3.0GHz",
    logicalCpuCount: 8,
    previousRunId: "0123456789abcdef0123456789abcdef",
    lastAction: "transport.play",
    lastActionDetails: { trackId: "t1", position: 12.5, flags: [true, false, null] },
    nativeStack: "",
    details: {},
    diagnosticLogTail: lines(120),
    sessionLogTail: lines(200),
    nativeTraceTail: lines(300),
    appState: "playing",
    recentEvents: Array.from({ length: 40 }, (_, i) => `action ${i} "quoted" \u00e9`),
  });
  return {
    crash: {
      ...common("native_process_crash", "aaaa0000aaaa0000aaaa0000aaaa0000"),
      nativeStack: Array.from({ length: 120 }, (_, i) => `#${i} 0x00007f00${i.toString(16)} in Fn${i}(\"x\") at /src/file.cpp:${i}`).join("\n"),
      details: { pluginFault: { culprit: "plugin", code: 11, plugins: [{ pluginName: "Delay", pluginFormat: "LV2", pluginIdentifier: "http://x/Delay" }] }, pluginName: "Delay", note: "tab\there\u0001" },
    },
    scan: {
      ...common("plugin_scan_abnormality", "bbbb0000bbbb0000bbbb0000bbbb0000"),
      details: { scanDebugLog: lines(3000), pluginName: "Comp" },
    },
    slow: {
      ...common("slow_app_boot", "cccc0000cccc0000cccc0000cccc0000"),
      details: { summary: { outcome: "completed", totalMs: 12000.5, phases: [{ name: "frontend boot", startMs: 0, durationMs: 9000, cpuMs: 800 }] }, profileJournal: lines(1500) },
    },
    unicode: {
      ...common("future_thing", "dddd0000dddd0000dddd0000dddd0000"),
      details: { text: "bell\u0007 é ü 漢字 🎹 back\\slash", nested: { deep: ["a", 1, 2.5, { b: "c" }] } },
      reportBoundsDropped: { nativeTraceTail: { characters: 1200 } },
    },
  };
}
