import { describe, expect, it } from "vitest";
import { NotePreview } from "./preview";

describe("note preview", () => {
  it("holds one note at a time, and a blip ends by itself", () => {
    const sent: string[] = [];
    const timers: (() => void)[] = [];
    const preview = new NotePreview(
      { noteOn: async (t, p, v) => sent.push(`on ${t} ${p} ${v}`), noteOff: async (t, p) => sent.push(`off ${t} ${p}`) },
      (run) => (timers.push(run), 0 as unknown as ReturnType<typeof setTimeout>),
      () => {},
    );
    preview.start("1", 60, 100);
    preview.start("1", 60, 100);
    preview.start("1", 62, 300);
    preview.stop();
    preview.blip("2", 64, 80);
    timers.forEach((t) => t());
    preview.enabled = false;
    preview.start("1", 65, 100);
    expect(sent).toEqual(["on 1 60 100", "off 1 60", "on 1 62 127", "off 1 62", "on 2 64 80", "off 2 64"]);
  });
});
