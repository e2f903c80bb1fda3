import { describe, expect, it } from "vitest";
import { breadcrumb, decodeFilesPanel, defaultFilesPanel, nextSelection, visibleEntries } from "./filesModel";

const entry = (name: string, isDirectory = false) => ({ name, path: `/m/${name}`, isFile: !isDirectory, isDirectory, size: 10 });

describe("files list", () => {
  it("shows folders first, then audio files, by name, and filters both", () => {
    const entries = [entry("b.wav"), entry("Loops", true), entry("a10.flac"), entry("a9.mp3"), entry("notes.txt"), entry(".hidden.wav"), entry("drums", true)];
    expect(visibleEntries(entries, "").map((e) => e.name)).toEqual(["drums", "Loops", "a9.mp3", "a10.flac", "b.wav"]);
    expect(visibleEntries(entries, " LOO ").map((e) => e.name)).toEqual(["Loops"]);
  });

  it("walks the path as a breadcrumb and moves the selection by keys", () => {
    expect(breadcrumb("/home/ada/Music")).toEqual([
      { name: "/", path: "/" }, { name: "home", path: "/home" }, { name: "ada", path: "/home/ada" }, { name: "Music", path: "/home/ada/Music" },
    ]);
    expect([nextSelection("ArrowDown", -1, 3), nextSelection("ArrowDown", 2, 3), nextSelection("ArrowUp", 0, 3), nextSelection("End", 0, 3)]).toEqual([0, 2, 0, 2]);
    expect(nextSelection("x", 0, 3)).toBeNull();
    expect(nextSelection("ArrowDown", 0, 0)).toBeNull();
  });

  it("reads what the panel kept, with bounds", () => {
    expect(decodeFilesPanel('{"open":true,"width":9999,"folder":"/m","autoPlay":true}')).toEqual({ open: true, width: 640, folder: "/m", autoPlay: true });
    expect(decodeFilesPanel('{"folder":"relative"}').folder).toBe("");
    expect(decodeFilesPanel("nope")).toEqual(defaultFilesPanel);
  });
});
