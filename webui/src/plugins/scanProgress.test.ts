import { describe, expect, it } from "vitest";
import {
  applyCancelReply,
  applyScanCompletePush,
  applyScanProgressPush,
  applyScanStatus,
  idleScan,
  indicatorText,
  outcomeText,
  progressText,
  scanRequested,
  ScanProgress,
} from "./scanProgress";

const pagePush = (current: number, total: number, pluginName = "", cancellable = true) => ({ pluginName, current, total, cancellable });
const programPush = (current: number, total: number, pluginName = "") => ({ pluginName, current, total });
const run = (state: ScanProgress, ...pushes: unknown[]) => pushes.reduce<ScanProgress>((s, p) => applyScanProgressPush(s, p), state);

describe("a scan the page started", () => {
  it("follows its pushes to the end and says how it finished", () => {
    let state = scanRequested(idleScan);
    expect(state).toMatchObject({ scanning: true, origin: "page", cancellable: true });
    state = run(state, pagePush(1, 3, "QM Test Effect"), pagePush(2, 3, "Crash"), pagePush(3, 3, "Hang"));
    expect(progressText(state)).toBe("3 of 3: Hang");
    expect(state.cancellable).toBe(true);

    state = applyScanCompletePush(state, { cancelled: false, filesDone: 3, filesTotal: 3 });
    expect(state).toMatchObject({ scanning: false, cancellable: false, current: 3, total: 3 });
    expect(outcomeText(state)).toBe("Scan finished: 3 files examined");
  });

  it("keeps counts in order: duplicates, steps back and counts past the total change nothing", () => {
    const state = run(scanRequested(idleScan), pagePush(5, 10, "A"), pagePush(5, 10, "A"), pagePush(3, 10, "B"), pagePush(40, 10, "C"));
    expect(state).toMatchObject({ current: 10, total: 10, pluginName: "C" });
  });

  it("drops pushes that arrive after the completion, and a second completion", () => {
    let state = run(scanRequested(idleScan), pagePush(2, 2, "Hang"));
    state = applyScanCompletePush(state, { cancelled: false, filesDone: 2, filesTotal: 2 });
    const ended = state;
    state = run(state, pagePush(2, 2, "Hang"));
    state = applyScanCompletePush(state, { cancelled: true, filesDone: 1, filesTotal: 2 });
    expect(state).toBe(ended);
  });

  it("a new scan after one that ended is followed again", () => {
    let state = applyScanCompletePush(run(scanRequested(idleScan), pagePush(4, 4)), { cancelled: false, filesDone: 4, filesTotal: 4 });
    state = run(state, pagePush(1, 4, "Crash"));
    expect(state).toMatchObject({ scanning: true, current: 1, total: 4, outcome: null });
  });

  it("cancelling greys the button out and ends in a cancelled status", () => {
    let state = run(scanRequested(idleScan), pagePush(12, 375, "ZamComp"));
    state = applyCancelReply(state, { result: "cancelling" });
    expect(state).toMatchObject({ cancelling: true, cancellable: false });
    state = run(state, pagePush(13, 375, "ZamDelay", true));
    expect(state.cancellable).toBe(false);
    state = applyScanCompletePush(state, { cancelled: true, filesDone: 12, filesTotal: 375 });
    expect(outcomeText(state)).toBe("Scan cancelled after 12 of 375");
    expect(applyCancelReply(state, { result: "cancelling" })).toBe(state);
  });
});

describe("a scan the program started", () => {
  it("shows in the top bar, cannot be cancelled, and ends on a completion without data", () => {
    let state = run(idleScan, programPush(12, 375, "ZamComp"));
    expect(state).toMatchObject({ scanning: true, origin: "program", cancellable: false });
    expect(indicatorText(state)).toBe("Scanning plug-ins 12/375");

    for (const data of [undefined, null]) {
      const ended = applyScanCompletePush(state, data);
      expect(ended).toMatchObject({ scanning: false, outcome: { cancelled: false, filesDone: 12, filesTotal: 375 } });
    }
    state = applyScanCompletePush(state, undefined);
    expect(run(state, programPush(12, 375, "ZamComp"))).toBe(state);
  });
});

describe("the status the page asks for on opening", () => {
  it.each([
    ["a running page scan", { scanning: true, cancellable: true, progress: { pluginName: "Hang", current: 3, total: 3 } }, { scanning: true, origin: "page", cancellable: true, current: 3 }],
    ["a running program scan", { scanning: true, cancellable: false, progress: { pluginName: "ZamComp", current: 7, total: 9 } }, { scanning: true, origin: "program", cancellable: false }],
    ["a current past the total", { scanning: true, cancellable: true, progress: { current: 5, total: 4 } }, { current: 4, total: 4 }],
    ["no scan", { scanning: false, cancellable: false }, { scanning: false }],
    ["no object", "error", { scanning: false }],
  ])("%s", (_, reply, expected) => {
    expect(applyScanStatus(idleScan, reply)).toMatchObject(expected);
  });

  it("an idle answer ends a scan the page still shows", () => {
    const state = applyScanStatus(run(idleScan, programPush(1, 2)), { scanning: false });
    expect(state.scanning).toBe(false);
  });
});
