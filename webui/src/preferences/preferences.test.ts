import { describe, expect, it } from "vitest";
import { DEFAULT_PREFERENCES, preferencesText, readPreferencesText } from "./preferences";
import { createPreferences } from "./preferencesFile";

const nested = (depth: number) => "[".repeat(depth) + "]".repeat(depth);

describe("reading preferences", () => {
  it.each([
    ["one holding only [", "["],
    ["text that is no object", "[1, 2]"],
    ["nesting 1,000 deep", `{"x": ${nested(1000)}}`],
    ["nesting one deeper than allowed", `{"x": ${nested(8)}}`],
    ["over 64 KB", JSON.stringify({ note: "x".repeat(70000) })],
  ])("refuses a file %s", (_, text) => {
    expect(readPreferencesText(text).ok).toBe(false);
  });

  it("takes each valid value, falls back on each bad one, and keeps keys it does not know", () => {
    const read = readPreferencesText(
      JSON.stringify({ version: 1, helpTooltips: false, undoSteps: 49, headerWidth: 300.5, defaultSnap: "1/8", mixerHeight: 300, laterKey: { a: [1] } }),
    );
    expect(read.ok).toBe(true);
    if (!read.ok) return;
    expect(read.preferences).toEqual({ ...DEFAULT_PREFERENCES, helpTooltips: false, defaultSnap: "1/8", mixerHeight: 300 });
    expect(read.unknown).toEqual({ laterKey: { a: [1] } });
    expect(readPreferencesText(preferencesText(read.preferences, read.unknown))).toEqual(read);
  });

  it("sets a bad file aside once, keeps the defaults and writes what changes afterwards", async () => {
    const files = new Map<string, string>([["/data/preferences.json", "["]]);
    const reasons: string[] = [];
    const call = async (method: string, params: Record<string, unknown> = {}) => {
      const path = String(params.path ?? "");
      switch (method) {
        case "fs.getAppDataDir":
          return { path: "/data" };
        case "fs.fileExists":
          return { exists: files.has(path) };
        case "fs.readFile":
          return { success: true, contents: files.get(path) };
        case "fs.deleteFile":
          return { success: files.delete(path) };
        case "fs.renameFile":
          files.set(String(params.destPath), files.get(String(params.sourcePath))!);
          files.delete(String(params.sourcePath));
          return { success: true };
        case "fs.writeFileAtomic":
          files.set(path, String(params.contents));
          return { success: true, path, size: 1 };
      }
      throw new Error(method);
    };
    const preferences = createPreferences(call, (reason) => reasons.push(reason));
    await preferences.load();
    expect(reasons).toEqual(["it is not valid JSON"]);
    expect(preferences.values.value).toEqual(DEFAULT_PREFERENCES);
    expect(files.get("/data/preferences.json.unreadable")).toBe("[");
    expect(preferences.set("undoSteps", 600)).toBe(false);
    expect(preferences.set("defaultSnap", "1/8")).toBe(true);
    await new Promise((resolve) => setTimeout(resolve, 400));
    expect(JSON.parse(files.get("/data/preferences.json")!).defaultSnap).toBe("1/8");
  });
});
