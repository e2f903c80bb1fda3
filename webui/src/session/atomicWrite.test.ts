import { describe, expect, it } from "vitest";
import { base64Of, writeFileAtomically } from "./atomicWrite";
import { sha256Hex } from "../bridge/sha256";
import { apiOverUntypedCall } from "../bridge/untypedCall";

type Request = { method: string; params: Record<string, any> };

/** A native file service that keeps what was written and can refuse one method. */
function fakeFiles(refuse?: string) {
  const requests: Request[] = [];
  const files = new Map<string, Uint8Array>();
  const pending = new Map<string, { path: string; parts: Uint8Array[] }>();
  const call = async (method: string, params: Record<string, any>) => {
    requests.push({ method, params });
    if (method === refuse) return { success: false, error: `${method} refused` };
    switch (method) {
      case "fs.writeFileAtomic": {
        const bytes = new TextEncoder().encode(params.contents);
        if (sha256Hex(bytes) !== params.sha256) return { success: false, error: "digest" };
        files.set(params.path, bytes);
        return { success: true, path: params.path, size: bytes.length };
      }
      case "fs.beginAtomicWrite":
        pending.set("w1", { path: params.path, parts: [] });
        return { success: true, writeId: "w1", maxChunkBytes: 8192 };
      case "fs.appendAtomicWriteChunk": {
        const bytes = Uint8Array.from(atob(params.base64), (c) => c.charCodeAt(0));
        pending.get(params.writeId)!.parts.push(bytes);
        return { success: true, nextOffset: params.offset + bytes.length };
      }
      case "fs.commitAtomicWrite": {
        const { path, parts } = pending.get(params.writeId)!;
        const whole = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
        parts.reduce((at, p) => (whole.set(p, at), at + p.length), 0);
        files.set(path, whole);
        return { success: true, path, size: whole.length };
      }
      case "fs.abortAtomicWrite":
        pending.delete(params.writeId);
        return { success: true };
    }
    throw new Error(`unexpected ${method}`);
  };
  return { fs: apiOverUntypedCall(call).fs, requests, files };
}

describe("writeFileAtomically", () => {
  it("writes a small document in one request with its digest", async () => {
    const { fs, requests, files } = fakeFiles();
    await expect(writeFileAtomically(fs, "/s/a.qms", '{"tempo": 120}\n')).resolves.toEqual({ path: "/s/a.qms", size: 15 });
    expect(requests.map((r) => r.method)).toEqual(["fs.writeFileAtomic"]);
    expect(new TextDecoder().decode(files.get("/s/a.qms"))).toBe('{"tempo": 120}\n');
  });

  it("writes a document over the inline budget in chunks that add up to it", async () => {
    const { fs, requests, files } = fakeFiles();
    const text = JSON.stringify({ name: "Bäss ✓".repeat(4000) });
    const bytes = new TextEncoder().encode(text);
    await writeFileAtomically(fs, "/s/big.qms", text);

    const [begin, ...rest] = requests;
    expect(begin).toMatchObject({ method: "fs.beginAtomicWrite", params: { path: "/s/big.qms", expectedBytes: bytes.length, sha256: sha256Hex(bytes) } });
    const chunks = rest.filter((r) => r.method === "fs.appendAtomicWriteChunk");
    expect(chunks.length).toBe(Math.ceil(bytes.length / 8192));
    expect(chunks.map((c) => c.params.offset)).toEqual(chunks.map((_, i) => i * 8192));
    expect(rest[rest.length - 1].method).toBe("fs.commitAtomicWrite");
    expect(files.get("/s/big.qms")).toEqual(bytes);
  });

  it.each([
    ["fs.writeFileAtomic", "x", ["fs.writeFileAtomic"]],
    ["fs.appendAtomicWriteChunk", "y".repeat(20000), ["fs.beginAtomicWrite", "fs.appendAtomicWriteChunk", "fs.abortAtomicWrite"]],
    ["fs.commitAtomicWrite", "z".repeat(20000), ["fs.beginAtomicWrite", "fs.appendAtomicWriteChunk", "fs.appendAtomicWriteChunk", "fs.appendAtomicWriteChunk", "fs.commitAtomicWrite", "fs.abortAtomicWrite"]],
  ])("reports a refused %s in the native words and leaves no file", async (refused, text, methods) => {
    const { fs, requests, files } = fakeFiles(refused);
    await expect(writeFileAtomically(fs, "/s/a.qms", text)).rejects.toMatchObject({ code: "IO", message: `${refused} refused` });
    expect(requests.map((r) => r.method)).toEqual(methods);
    expect(files.size).toBe(0);
  });

  it("encodes bytes as base64", () => {
    expect(base64Of(new Uint8Array([0, 255, 104, 105]))).toBe("AP9oaQ==");
  });
});
