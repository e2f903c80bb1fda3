import { describe, expect, it } from "vitest";
import { slowStartCause, startTookMs, summaryOfProfileFile, topLevelPhases, waitedFor } from "./slowStart";
import { phasesLabel, startView } from "./lastStart";
import underLoad from "./fixtures/appBootUnderLoad.json";

const phase = (name: string, startMs: number, durationMs: number, cpuMs: number) => ({ name, startMs, durationMs, cpuMs });
const base = {
  outcome: "completed",
  totalMs: 9000,
  beforeProfileMs: 500,
  cpuPercentOfWall: 60,
  machine: { systemCpuBusyPercent: 40, memoryAvailableMBAtBegin: 4000 },
  phases: [phase("main window construction", 0, 2000, 1800), phase("frontend boot", 2000, 6000, 5200)],
};

describe("why a start was slow", () => {
  const cases: [number, Record<string, unknown>, string][] = [
    [1, { ...base, outcome: "timeout", outcomeDetail: "frontend did not report ready within 15s" }, "the window's page did not finish loading in time"],
    [2, { ...base, phases: [phase("plug-in scan (splash)", 0, 40000, 30000)] }, "it was scanning new plug-ins"],
    [3, { ...base, cpuPercentOfWall: 30, machine: { systemCpuBusyPercent: 92, memoryAvailableMBAtBegin: 4000 } }, "your computer was busy with other work"],
    [4, { ...base, machine: { systemCpuBusyPercent: 40, memoryAvailableMBAtBegin: 300 } }, "memory was short"],
    [
      5,
      {
        ...base,
        phases: [phase("frontend boot", 0, 8000, 400)],
        stackSamples: { phases: [{ phase: "frontend boot", topLevelPhase: "frontend boot", dominantFrame: "MainWindow::waitForFrontend", dominantModule: "quillmoor-pro", topFrames: [] }] },
      },
      "Quillmoor Pro was waiting for the built-in web view's process",
    ],
    [6, { ...base, beforeProfileMs: 4127 }, "it was slow to get going before it could measure anything"],
    [7, base, "frontend boot took 6.0 s of work"],
  ];

  it.each(cases)("rule %i", (rule, summary, sentence) => {
    const cause = slowStartCause(summary);
    expect(cause.rule).toBe(rule);
    expect(cause.sentence).toBe(sentence);
    expect(cause.figures.length).toBeGreaterThan(0);
  });

  it("tells what a waiting phase waited for from its frame", () => {
    expect(waitedFor("g_spawn_sync", "libglib-2.0.so.0")).toBe("for the built-in web view's process");
    expect(waitedFor("__GI___libc_read", "libc.so.6")).toBe("for the disk");
    expect(waitedFor("Foo::bar", "quillmoor-pro")).toBe("in Foo::bar (quillmoor-pro)");
  });

  it("counts the start from the launch and reads profile files", () => {
    expect(startTookMs(base)).toBe(9500);
    expect(startTookMs({ totalMs: 100, beforeProfileMs: -1 })).toBe(100);
    const file = `# Quillmoor Pro performance profile\r\n${JSON.stringify(base, null, 2).replace(/\n/g, "\r\n")}\r\n\r\n# Journal\r\nline`;
    expect(summaryOfProfileFile(file)).toEqual(base);
    expect(summaryOfProfileFile("# header\nnot json")).toBeNull();
  });

  it("explains a start the program recorded on a loaded machine", () => {
    // 2.5 s from the launch with the machine 76% busy: not busy enough for that rule, and the
    // slowest phase did a fifth of its time in work, so its work is named.
    const cause = slowStartCause(underLoad);
    expect(cause.rule).toBe(7);
    expect(cause.sentence).toBe("frontend boot took 0.9 s of work");
    const view = startView("app_boot", "app_boot-1797670803876-1.log", "/x", underLoad);
    expect(view.tookMs).toBeCloseTo(2542.2, 1);
    expect(view.phases.map((p) => p.name)).toEqual(topLevelPhases(underLoad).map((p) => p.name));
    expect(view.phases).toHaveLength(11);
    expect(phasesLabel(view)).toContain("before profiling 0.54 s, pre-splash setup 0.00 s, splash window 0.71 s");
  });
});
