import { describe, expect, it } from "vitest";
import { isAcceptableUploadUrl, isValidCaseId, readSeenIds, requestUploadUrls, SEEN_REPORTS_KEY, withSeenIds } from "./supportCase";

describe("support cases", () => {
  it("takes the case ids the native side takes", () => {
    for (const id of ["abc-123", "A_b", "x".repeat(128)]) expect(isValidCaseId(id)).toBe(true);
    for (const id of ["", "a b", "x".repeat(129), "../up", "é", "a/b"]) expect(isValidCaseId(id)).toBe(false);
  });

  it("sends files only to https or to this computer", () => {
    expect(isAcceptableUploadUrl("https://cases.example.org/u/1")).toBe(true);
    expect(isAcceptableUploadUrl("http://127.0.0.1:4000/u")).toBe(true);
    for (const url of ["http://cases.example.org/u", "file:///etc/passwd", "https://user:pw@x.org/", "nonsense"]) expect(isAcceptableUploadUrl(url)).toBe(false);
  });

  it("asks the support service for one address per file", async () => {
    const files = [
      { name: "case-a.qms.gz", bytes: 10, path: "/d/case-a.qms.gz" },
      { name: "case-a.breadcrumbs.json", bytes: 5, path: "/d/case-a.breadcrumbs.json" },
    ];
    const asked: { url: string; body: unknown }[] = [];
    const urls = await requestUploadUrls("http://127.0.0.1:9/api/", "abc-123", "run-1", files, async (url, body) => {
      asked.push({ url, body: JSON.parse(body) });
      return { status: 200, json: { uploads: files.map((f) => ({ name: f.name, url: `http://127.0.0.1:9/put/${f.name}` })) } };
    });
    expect(asked).toEqual([{ url: "http://127.0.0.1:9/api/cases/abc-123/uploads", body: { sessionId: "run-1", files: [{ name: "case-a.qms.gz", bytes: 10 }, { name: "case-a.breadcrumbs.json", bytes: 5 }] } }]);
    expect(urls.get("case-a.qms.gz")).toBe("http://127.0.0.1:9/put/case-a.qms.gz");

    const hostile = requestUploadUrls("https://s.example.org", "c", "r", files, async () => ({ status: 200, json: { uploads: files.map((f) => ({ name: f.name, url: "http://evil.example.org/" })) } }));
    await expect(hostile).rejects.toThrow("no usable upload address");
    await expect(requestUploadUrls("https://s.example.org", "c", "r", files, async () => ({ status: 500, json: null }))).rejects.toThrow("HTTP 500");
  });

  it("remembers the announced reports, the newest 500", () => {
    const storage = new Map<string, string>();
    const store = { getItem: (key: string) => storage.get(key) ?? null };
    expect(readSeenIds(store).size).toBe(0);
    storage.set(SEEN_REPORTS_KEY, "not json");
    expect(readSeenIds(store).size).toBe(0);
    storage.set(SEEN_REPORTS_KEY, withSeenIds(new Set(["a"]), ["b", "a"]));
    expect([...readSeenIds(store)]).toEqual(["a", "b"]);
    const many = Array.from({ length: 600 }, (_, i) => `id${i}`);
    const kept = JSON.parse(withSeenIds(new Set(), many)) as string[];
    expect(kept.length).toBe(500);
    expect(kept[0]).toBe("id100");
  });
});
