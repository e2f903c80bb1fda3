import { describe, expect, it } from "vitest";
import { newestWithin } from "./chat";
import { askService, buildRequest, MAX_REQUEST_BYTES, Timers, timeoutFromSetting } from "./generationService";
import { limitedValues } from "./limitedValues";
import { ADDRESS_RULE, serviceAddressProblem } from "./serviceAddress";

describe("the service address", () => {
  it.each([
    ["https://chains.example.com/v1", null],
    ["https://203.0.113.5:8443/chain", null],
    ["http://127.0.0.1:8765/chain", null],
    ["http://localhost/chain", null],
    ["http://[::1]:9000/", null],
    // Plain http elsewhere, look-alikes of this computer, other schemes.
    ["http://example.com/chain", ADDRESS_RULE],
    ["http://127.0.0.1.example.com/", ADDRESS_RULE],
    ["http://localhost.example.com/", ADDRESS_RULE],
    ["http://10.0.0.2/", ADDRESS_RULE],
    ["ftp://127.0.0.1/", ADDRESS_RULE],
    ["file:///etc/passwd", ADDRESS_RULE],
    ["javascript:alert(1)", ADDRESS_RULE],
    ["chains.example.com", ADDRESS_RULE],
    ["https://user:secret@chains.example.com/", "Leave the user name and password out of the address"],
    ["  ", "Enter the address of a chain generation service"],
  ])("%s", (address, problem) => {
    expect(serviceAddressProblem(address)).toBe(problem);
  });
});

describe("values the program limited", () => {
  it("lists each number stored otherwise than it was sent", () => {
    const sent = [{ volumeDb: -100, modules: [{ type: "compressor", params: { ratio: 50, thresholdDb: -20 } }, { type: "delay", params: { tempoSync: true, noteValue: 6.5 } }] }];
    const stored = [{ volumeDb: -60, pan: 0, modules: [{ type: "compressor", params: { ratio: 20, thresholdDb: -20, attackMs: 10 } }, { type: "delay", params: { tempoSync: 1, noteValue: 7 } }] }];
    expect(limitedValues(sent, stored)).toEqual(["volumeDb -100 → -60", "ratio 50 → 20", "noteValue 6.5 → 7"]);
  });

  it("reads an EQ's high shelf as its high gain, and lists nothing for a chain kept as sent", () => {
    const sent = [{ modules: [{ type: "eq", params: { highShelfDb: 30 } }] }];
    expect(limitedValues(sent, [{ modules: [{ type: "eq", params: { highGainDb: 12 } }] }])).toEqual(["highShelfDb 30 → 12"]);
    expect(limitedValues(sent, [{ modules: [{ type: "eq", params: { highGainDb: 30 } }] }])).toEqual([]);
  });
});

describe("the request to the service", () => {
  const said = (n: number, size: number) => Array.from({ length: n }, (_, i) => ({ role: i % 2 ? "assistant" : "user", content: `${i}:${"w".repeat(size)}` }) as const);

  it("sends the conversation without the page's notes, the chain, the kinds and the limits", () => {
    const request = JSON.parse(buildRequest([{ role: "user", content: "slapback" }, { role: "note", content: "not used" }], [])!);
    expect(request.messages).toEqual([{ role: "user", content: "slapback" }]);
    expect(request.chain).toEqual([]);
    expect(request.limits).toEqual({ blocks: 16, modulesPerBlock: 8 });
    expect(request.moduleTypes.compressor.ratio).toEqual([3, 1, 20]);
  });

  it("drops the oldest messages to stay within 64 KiB, and gives up when the newest alone is too large", () => {
    const messages = said(40, 4000);
    const text = buildRequest(messages, [])!;
    expect(new TextEncoder().encode(text).length).toBeLessThanOrEqual(MAX_REQUEST_BYTES);
    const kept = JSON.parse(text).messages;
    expect(kept[kept.length - 1].content).toBe(messages[39].content);
    expect(kept.length).toBeLessThan(40);
    expect(buildRequest(said(1, 70 * 1024), [])).toBeNull();
  });

  it("keeps the newest chat messages within its byte budget", () => {
    const messages = said(10, 100);
    const kept = newestWithin(messages, 600);
    expect(kept).toEqual(messages.slice(10 - kept.length));
    expect(new TextEncoder().encode(JSON.stringify(kept)).length).toBeLessThanOrEqual(600);
    expect(new TextEncoder().encode(JSON.stringify(messages.slice(9 - kept.length))).length, "one more would not fit").toBeGreaterThan(600);
  });
});

/** Timers run by hand. */
function manualTimers() {
  const pending: { run: () => void; ms: number }[] = [];
  const timers: Timers = { setTimeout: (run, ms) => pending.push({ run, ms }), clearTimeout: () => undefined };
  return { timers, fire: () => pending.splice(0).forEach((t) => t.run()), pending };
}

const streamOf = (chunks: string[]) => new ReadableStream<Uint8Array>({
  start(controller) {
    for (const c of chunks) controller.enqueue(new TextEncoder().encode(c));
    controller.close();
  },
});

describe("asking the service", () => {
  it("posts without credentials or redirects and reads a JSON answer", async () => {
    let seen: RequestInit | undefined;
    const fetcher = (async (_: string, init: RequestInit) => {
      seen = init;
      return new Response(streamOf(['{"reply":', '"ok"}']), { status: 200, headers: { "Content-Type": "application/json; charset=utf-8" } });
    }) as unknown as typeof fetch;
    expect(await askService("http://127.0.0.1:1/", "{}", { fetch: fetcher, timers: manualTimers().timers })).toEqual({ ok: true, body: '{"reply":"ok"}' });
    expect(seen).toMatchObject({ method: "POST", credentials: "omit", redirect: "error", body: "{}" });
  });

  it.each([
    ["HTTP 500", new Response("{}", { status: 500, headers: { "Content-Type": "application/json" } }), "the generation service answered with HTTP 500"],
    ["an HTML page", new Response("<p>", { status: 200, headers: { "Content-Type": "text/html" } }), "the generation service answered with text/html, not JSON"],
    ["a body past 256 KiB", new Response(streamOf(Array.from({ length: 40 }, () => "x".repeat(8192))), { status: 200, headers: { "Content-Type": "application/json" } }), "the reply is larger than 256 KiB"],
  ])("refuses %s", async (_, response, reason) => {
    const fetcher = (async () => response) as unknown as typeof fetch;
    expect(await askService("http://127.0.0.1:1/", "{}", { fetch: fetcher, timers: manualTimers().timers })).toEqual({ ok: false, reason });
  });

  it("gives up at the time-out and on Cancel", async () => {
    const hanging = ((_: string, init: RequestInit) =>
      new Promise((_, reject) => init.signal!.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))))) as unknown as typeof fetch;
    const clock = manualTimers();
    const waiting = askService("http://127.0.0.1:1/", "{}", { fetch: hanging, timers: clock.timers, timeoutMs: 2000 });
    expect(clock.pending.map((t) => t.ms)).toEqual([2000]);
    clock.fire();
    expect(await waiting).toEqual({ ok: false, reason: "the generation service did not answer within 2 s" });

    const cancel = new AbortController();
    const cancelled = askService("http://127.0.0.1:1/", "{}", { fetch: hanging, timers: manualTimers().timers, cancel: cancel.signal });
    cancel.abort();
    expect(await cancelled).toEqual({ ok: false, reason: "cancelled", cancelled: true });
  });

  it("takes a shortened wait from the page setting only within 100 ms .. 60 s", () => {
    expect([timeoutFromSetting("1500"), timeoutFromSetting("5"), timeoutFromSetting(null), timeoutFromSetting("abc"), timeoutFromSetting("600000")]).toEqual([1500, 60000, 60000, 60000, 60000]);
  });
});
