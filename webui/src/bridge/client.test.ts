import { describe, expect, it } from "vitest";
import { BridgeClient } from "./client";
import { BridgeError } from "./errors";
import { PushDispatcher } from "./pushes";
import { sha256Hex } from "./sha256";

type Handler = (request: { method: string; id: string; params: Record<string, any> }) => unknown;

/** A native function that answers through `handler` and records every request text. */
function fakeNative(handler: Handler, files: Record<string, string> = {}) {
  const sent: string[] = [];
  const client = new BridgeClient({
    native: async (text) => {
      sent.push(text);
      const request = JSON.parse(text);
      return JSON.stringify({ id: request.id, result: handler(request) });
    },
    resourceRoot: "quillmoor://app/",
    fetchText: async (url) => {
      if (!(url in files)) throw new Error("404");
      return files[url];
    },
  });
  return { client, sent };
}

describe("BridgeClient", () => {
  it("gives each request its own id and resolves each promise with its own reply", async () => {
    const { client, sent } = fakeNative((r) => ({ echo: r.params.n }));
    const replies = await Promise.all([1, 2, 3].map((n) => client.call("app.echo", { n })));
    expect(replies).toEqual([{ echo: 1 }, { echo: 2 }, { echo: 3 }]);
    expect(new Set(sent.map((t) => JSON.parse(t).id)).size).toBe(3);
    expect(sent[0].startsWith('{"method":"app.echo","id":"1"')).toBe(true);
  });

  it("refuses a reply that carries another request's id", async () => {
    const client = new BridgeClient({
      native: async () => JSON.stringify({ id: "77", result: true }),
      resourceRoot: "quillmoor://app/",
      fetchText: async () => "",
    });
    await expect(client.call("app.x")).rejects.toMatchObject({ code: "BAD_REPLY" });
  });

  it.each([
    ["an error object", { error: { code: "NOT_FOUND", message: "Track not found: 5" } }, "NOT_FOUND", "Track not found: 5"],
    ["an older family's error text", "error: unknown transport method: transport.x", "ERROR", "unknown transport method: transport.x"],
    ["an oversized request's refusal", { error: { code: "PAYLOAD_TOO_LARGE", message: "too big" } }, "PAYLOAD_TOO_LARGE", "too big"],
  ])("turns %s into a typed error", async (_, result, code, message) => {
    const { client } = fakeNative(() => result);
    const failure = await client.call("tracks.setGain").catch((e) => e);
    expect(failure).toBeInstanceOf(BridgeError);
    expect(failure).toMatchObject({ code, message, method: "tracks.setGain" });
  });

  describe("snapshot references", () => {
    const path = "quillmoor/bridge-snapshots/snapshot-4-0123456789abcdef0123456789abcdef.json";
    const text = '[{"id":1,"name":"Bäss"}]';
    const bytes = new TextEncoder().encode(text).length;

    it("reads the value through the resource provider", async () => {
      const { client } = fakeNative(() => ({ resourcePath: path, byteSize: bytes, sequence: 4 }), { ["quillmoor://app/" + path]: text });
      expect(await client.call("tracks.getAll")).toEqual([{ id: 1, name: "Bäss" }]);
    });

    it.each([
      ["a size that differs from byteSize", bytes + 1, { ["quillmoor://app/" + path]: text }],
      ["a snapshot that is gone", bytes, {}],
    ])("fails on %s", async (_, byteSize, files) => {
      const { client } = fakeNative(() => ({ resourcePath: path, byteSize, sequence: 4 }), files);
      await expect(client.call("tracks.getAll")).rejects.toMatchObject({ code: "SNAPSHOT" });
    });

    it("turns an error held in a snapshot into a typed error", async () => {
      const stored = '{"error":{"code":"VALIDATION","message":"Session document: $.tracks bad"}}';
      const { client } = fakeNative(() => ({ resourcePath: path, byteSize: stored.length }), { ["quillmoor://app/" + path]: stored });
      await expect(client.call("session.hydrate")).rejects.toMatchObject({ code: "VALIDATION" });
    });
  });

  describe("requests over the inline budget", () => {
    const big = "x".repeat(20000);

    it("go as a request file, with the SHA-256 of its text, that the native side then dispatches", async () => {
      const { client, sent } = fakeNative((r) => {
        if (r.method === "bridge.writeRequestResource") return { success: true, resourceFile: "/data/BridgeRequests/request-ab.json" };
        if (r.method === "bridge.dispatchResource") return { moved: 3 };
        throw new Error("sent inline: " + r.method);
      });
      expect(await client.call("regions.moveBatch", { note: big })).toEqual({ moved: 3 });

      const [write, dispatch] = sent.map((t) => JSON.parse(t));
      expect(sent[0].startsWith('{"method":"bridge.writeRequestResource"')).toBe(true);
      expect(JSON.parse(write.params.contents)).toMatchObject({ method: "regions.moveBatch", params: { note: big } });
      expect(write.params.sha256).toBe(sha256Hex(new TextEncoder().encode(write.params.contents)));
      expect(dispatch).toMatchObject({ method: "bridge.dispatchResource", params: { resourceFile: "/data/BridgeRequests/request-ab.json" } });
    });

    it("take their write from the client's writer and can leave the reply's snapshot unread", async () => {
      const given: string[] = [];
      const reads: string[] = [];
      const client = new BridgeClient({
        native: async (text) => {
          const request = JSON.parse(text);
          if (request.method === "bridge.writeRequestResource") return JSON.stringify({ id: request.id, result: { success: true, resourceFile: "/r.json" } });
          return JSON.stringify({ id: request.id, result: { resourcePath: "quillmoor/bridge-snapshots/s.json", byteSize: 2 } });
        },
        resourceRoot: "quillmoor://app/",
        fetchText: async (url) => (reads.push(url), "{}"),
        writeRequestFile: async (requestText, id) => {
          given.push(requestText);
          return JSON.stringify({ method: "bridge.writeRequestResource", id, params: { contents: requestText, sha256: "made elsewhere" } });
        },
      });
      const reply = await client.callLeavingReferencesUnread("automation.setLane", { lane: big });
      expect(JSON.parse(given[0])).toMatchObject({ method: "automation.setLane", params: { lane: big } });
      expect(reply).toMatchObject({ resourcePath: "quillmoor/bridge-snapshots/s.json" });
      expect(reads).toEqual([]);
    });

    it("report a failed request file write", async () => {
      const { client } = fakeNative(() => ({ success: false, error: "disk full" }));
      await expect(client.call("regions.moveBatch", { note: big })).rejects.toMatchObject({ code: "IO" });
    });

    it("stay inline for the atomic file write", async () => {
      const { client, sent } = fakeNative(() => ({ success: true }));
      await client.call("fs.writeFileAtomic", { path: "/s.qms", contents: big });
      expect(sent.map((t) => JSON.parse(t).method)).toEqual(["fs.writeFileAtomic"]);
    });
  });

  it("names the method of a request in flight", async () => {
    let release!: () => void;
    const client = new BridgeClient({
      native: (text) => new Promise((resolve) => (release = () => resolve(JSON.stringify({ id: JSON.parse(text).id, result: 1 })))),
      resourceRoot: "quillmoor://app/",
      fetchText: async () => "",
    });
    const reply = client.call("fs.listDir");
    expect(client.methodOf("1")).toBe("fs.listDir");
    release();
    await reply;
    expect(client.methodOf("1")).toBeUndefined();
  });
});

describe("PushDispatcher", () => {
  it("routes by event name, in arrival order, with references read first", async () => {
    const seen: string[] = [];
    const bad: string[] = [];
    const pushes = new PushDispatcher(
      async (data) => (data === "slow" ? new Promise((r) => setTimeout(() => r("read"), 5)) : data),
      (event, problem) => bad.push(`${event}:${problem}`),
    );
    pushes.on("trackList", (d) => seen.push(`tracks ${d}`));
    pushes.on("transportState", (d) => seen.push(`transport ${d}`));

    pushes.deliver({ event: "trackList", data: "slow" });
    pushes.deliver('{"event":"transportState","data":"now"}');
    pushes.deliver({ event: "unheard", data: 1 });
    await pushes.deliver("{not json");
    expect(seen).toEqual(["tracks read", "transport now"]);
    expect(bad).toEqual([":push is not JSON"]);
  });

  it("reads a later push's snapshot while an earlier one is read, hands them over in order and reads nothing unheard", async () => {
    const reads: string[] = [];
    const pending = new Map<string, () => void>();
    const pushes = new PushDispatcher(
      (data) =>
        new Promise((resolve) => {
          reads.push(String(data));
          pending.set(String(data), () => resolve(`${data} read`));
        }),
      () => {},
    );
    const seen: string[] = [];
    pushes.on("trackList", (d) => seen.push(String(d)));
    pushes.on("regionListV2", (d) => seen.push(String(d)));

    pushes.deliver({ event: "trackList", data: "tracks" });
    pushes.deliver({ event: "markerList", data: "markers" });
    const last = pushes.deliver({ event: "regionListV2", data: "regions" });
    await new Promise((r) => setTimeout(r, 0));
    expect(reads).toEqual(["tracks", "regions"]);

    pending.get("regions")!();
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual([]);
    pending.get("tracks")!();
    await last;
    expect(seen).toEqual(["tracks read", "regions read"]);
  });

  it("reports a push whose data cannot be read and goes on", async () => {
    const bad: string[] = [];
    const pushes = new PushDispatcher(async () => Promise.reject(new Error("gone")), (event, problem) => bad.push(`${event}:${problem}`));
    pushes.on("markerList", () => {});
    await pushes.deliver({ event: "markerList", data: {} });
    expect(bad).toEqual(["markerList:gone"]);
  });
});
