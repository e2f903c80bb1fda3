import { describe, expect, it } from "vitest";
import { utf8Length } from "./errors";

describe("utf8Length", () => {
  // The native side announces a snapshot's size in UTF-8 bytes; the page's count must be
  // the encoder's for every kind of text, or a whole snapshot is refused as cut.
  it.each([
    ["empty", ""],
    ["ASCII", '{"id":"region-1","notes":"take 1"}'],
    ["two-byte letters after ASCII", "take é ü ß"],
    ["three-byte letters", "音声トラック"],
    ["a pair of surrogates", "drum 🥁 loop"],
    ["a lone high surrogate", "a\ud83eb"],
    ["a lone high surrogate at the end", "end\ud83e"],
    ["a lone low surrogate", "a\udd41b"],
    ["two high surrogates then a low one", "\ud83e\ud83e\udd41"],
    ["mixed", "é" + "x".repeat(1000) + "🎹\u0080\u07ff\u0800\uffff"],
  ])("counts %s as the encoder does", (_, text) => {
    expect(utf8Length(text)).toBe(new TextEncoder().encode(text).length);
  });
});
