import { describe, expect, it } from "vitest";
import { classifyAnswer, failureParams, MAX_BODY_BYTES, sendReport, uploadBody, utf8Bytes, type PostAnswer } from "./upload";
import { uploadFixtures } from "./uploadFixtures";

/** The native side's reportUploadEstimate of the same fixtures; bounding there keeps a
    report within its budget only if the body here stays close to it. */
const NATIVE_ESTIMATES: Record<string, number> = { crash: 68257, scan: 185987, slow: 117627, unicode: 47264 };

describe("the upload body", () => {
  const fixtures = uploadFixtures();

  it.each(Object.keys(NATIVE_ESTIMATES))("of the %s fixture is what the native estimate models", (name) => {
    const bytes = utf8Bytes(uploadBody(fixtures[name]));
    expect(Math.abs(bytes - NATIVE_ESTIMATES[name])).toBeLessThanOrEqual(NATIVE_ESTIMATES[name] * 0.02 + 4096);
    expect(bytes).toBe(new TextEncoder().encode(uploadBody(fixtures[name])).length);
  });

  it("nests details as JSON text inside JSON text and repeats the stack and plug-in", () => {
    const body = JSON.parse(uploadBody(fixtures.crash)) as { event: string; reportId: string; properties: string };
    expect(body.event).toBe("quillmoor_native_process_crash");
    expect(body.reportId).toBe("aaaa0000aaaa0000aaaa0000aaaa0000");
    const props = JSON.parse(body.properties) as Record<string, unknown>;
    expect(JSON.parse(props["details.pluginFault"] as string)).toEqual((fixtures.crash.details as Record<string, unknown>).pluginFault);
    expect(JSON.parse(props.lastActionDetails as string)).toEqual(fixtures.crash.lastActionDetails);
    expect(props.pluginName).toBe(props["details.pluginName"]);
    expect([props.exceptionStack, props.groupingStack]).toEqual([props.nativeStack, props.nativeStack]);
    expect(props.appState).toBe("playing");
    expect(Object.keys(props).indexOf("incidentType")).toBeLessThan(Object.keys(props).indexOf("details.pluginFault"));
  });

  it("sends the long logs of scans and slow starts as head and tail", () => {
    const scan = JSON.parse(JSON.parse(uploadBody(fixtures.scan)).properties) as Record<string, string>;
    const log = (fixtures.scan.details as { scanDebugLog: string }).scanDebugLog;
    expect(JSON.parse(scan["details.scanDebugLogHead"])).toBe(log.slice(0, 20000));
    expect(JSON.parse(scan["details.scanDebugLogTail"])).toBe(log.slice(-80000));
    const slow = JSON.parse(JSON.parse(uploadBody(fixtures.slow)).properties) as Record<string, string>;
    const journal = (fixtures.slow.details as { profileJournal: string }).profileJournal;
    expect(slow["details.profileJournalTail"]).toBe(journal.slice(-40000));
  });

  it("cuts the log tails and the stack to their ends when trimmed", () => {
    const props = JSON.parse(JSON.parse(uploadBody(fixtures.crash, true)).properties) as Record<string, string>;
    expect((fixtures.crash.nativeTraceTail as string).length).toBeGreaterThan(8000);
    for (const key of ["nativeStack", "diagnosticLogTail", "sessionLogTail", "nativeTraceTail"]) {
      expect(props[key]).toBe((fixtures.crash[key] as string).slice(-8000));
    }
  });
});

describe("the service's answer", () => {
  it("decides what happens to the report", () => {
    const table: [number, number, ReturnType<typeof classifyAnswer>][] = [
      [200, 0, "delivered"],
      [204, 1, "delivered"],
      [413, 0, "retry"],
      [413, 1, "too_large"],
      [400, 0, "rejected"],
      [422, 0, "rejected"],
      [401, 0, "notReported"],
      [403, 0, "notReported"],
      [404, 0, "notReported"],
      [407, 0, "notReported"],
      [408, 0, "notReported"],
      [425, 0, "notReported"],
      [429, 0, "notReported"],
      [500, 0, "server_error"],
      [503, 1, "server_error"],
      [302, 0, "notReported"],
    ];
    for (const [status, index, verdict] of table) expect([status, index, classifyAnswer(status, index)]).toEqual([status, index, verdict]);
  });

  const serve = (statuses: number[]) => {
    const bodies: string[] = [];
    const post = async (body: string): Promise<PostAnswer> => {
      bodies.push(body);
      const status = statuses[bodies.length - 1] ?? 200;
      return { status, text: `answer ${status} ${"x".repeat(600)}` };
    };
    return { bodies, post };
  };

  it("retries once trimmed after 413 and then gives up as too large", async () => {
    const report = uploadFixtures().crash;
    const twice = serve([413, 413]);
    const outcome = await sendReport(report, twice.post);
    expect(twice.bodies).toEqual([uploadBody(report), uploadBody(report, true)]);
    expect(outcome).toMatchObject({ kind: "failed", reason: "too_large", status: 413, payloadIndex: 1, trimmed: true });
    if (outcome.kind === "failed") {
      expect(outcome.answer.length).toBe(500);
      expect(failureParams(report, outcome)).toMatchObject({ reportId: report.reportId, kind: "too_large", failedEvent: "quillmoor_native_process_crash", failedPayloadIndex: 1, trimmed: true });
    }
    expect(await sendReport(report, serve([413, 200]).post)).toEqual({ kind: "delivered" });
  });

  it("sends a body over the ceiling only trimmed, and a service out of reach reports nothing", async () => {
    const report = { ...uploadFixtures().crash, nativeTraceTail: "y".repeat(MAX_BODY_BYTES) };
    const once = serve([200]);
    expect(await sendReport(report, once.post)).toEqual({ kind: "delivered" });
    expect(once.bodies).toEqual([uploadBody(report, true)]);

    const huge = { ...report, details: { big: "z".repeat(MAX_BODY_BYTES) } };
    expect(await sendReport(huge, serve([]).post)).toMatchObject({ kind: "failed", reason: "too_large", payloadIndex: 1, trimmed: true });
    expect(await sendReport(report, async () => Promise.reject(new TypeError("Load failed")))).toEqual({ kind: "unreachable" });
    expect(await sendReport(report, serve([429]).post)).toEqual({ kind: "notReported", status: 429 });
  });
});
