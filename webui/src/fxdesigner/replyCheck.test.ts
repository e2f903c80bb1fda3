import { describe, expect, it } from "vitest";
import { checkReply, nestingDepth } from "./replyCheck";

const delay = { type: "delay", params: { timeMs: 120, feedback: 0.1, mix: 0.3 } };
const block = (modules: unknown[], extra: object = {}) => ({ name: "Slap", modules, ...extra });
const reply = (chain: unknown) => JSON.stringify({ reply: "Here you go", chain });

describe("checking a generation service's reply", () => {
  // Replies that never reach the program: the reason is what the chat says.
  it.each([
    ["not JSON", "{reply: 'x'", "the reply is not valid JSON"],
    ["a JSON array", "[1, 2]", "the reply is not a JSON object"],
    ["a bare text", '"hello"', "the reply is not a JSON object"],
    ["no reply text", JSON.stringify({ chain: [] }), "the reply has no text"],
    ["a numeric reply text", JSON.stringify({ reply: 5 }), "the reply has no text"],
    ["over 256 KiB", JSON.stringify({ reply: "x".repeat(300 * 1024) }), "the reply is larger than 256 KiB"],
    ["33 levels deep", `{"reply": "x", "chain": ${"[".repeat(32)}${"]".repeat(32)}}`, "the reply is nested too deeply"],
    ["10,000 levels deep", `{"reply": "x", "chain": ${"[".repeat(10000)}${"]".repeat(10000)}}`, "the reply is nested too deeply"],
  ])("refuses %s", (_, body, reason) => {
    expect(checkReply(body)).toEqual({ ok: false, reason });
  });

  // Replies whose text is shown while their chain is refused, in the chain reader's words.
  it.each([
    ["an object for a chain", { blocks: [] }, "Chain must be a JSON array of blocks"],
    ["17 blocks", Array.from({ length: 17 }, () => block([delay])), "Chain contains too many blocks"],
    ["a block that is no object", [5], "Each block must be an object"],
    ["a block without modules", [{ name: "x" }], "Block modules must be an array"],
    ["an empty block", [block([])], "Block must contain at least one module"],
    ["nine modules", [block(Array.from({ length: 9 }, () => delay))], "Block contains too many modules"],
    ["a module that is no object", [block(["delay"])], "Each module must be an object"],
    ["a module without a type", [block([{ params: {} }])], "Module type is required"],
    ["a module without params", [block([{ type: "gain" }])], "Module 'gain' params must be an object"],
    ["a type in the wrong case", [block([{ type: "Gain", params: {} }])], "Unknown module type 'Gain'"],
    ["an unknown parameter", [block([{ type: "gain", params: { gain: 1 } }])], "Unknown parameter 'gain'"],
    ["a parameter given as text", [block([{ type: "delay", params: { feedback: "0.5" } }])], "Parameter 'feedback' must be numeric"],
    ["a text volume", [block([delay], { volumeDb: "loud" })], "Block property 'volumeDb' must be numeric"],
    ["17 delays", [...Array.from({ length: 2 }, () => block(Array.from({ length: 8 }, () => delay))), block([delay])], "Chain contains too many delay modules"],
  ])("rejects the chain of %s", (_, chain, reason) => {
    expect(checkReply(reply(chain))).toEqual({ ok: true, reply: "Here you go", chain: { kind: "rejected", reason } });
  });

  it("rejects an infinite number, which JSON writes as 1e999", () => {
    const body = '{"reply": "big", "chain": [{"modules": [{"type": "gain", "params": {"gainDb": 1e999}}]}]}';
    expect(checkReply(body)).toMatchObject({ ok: true, chain: { kind: "rejected", reason: "Parameter 'gainDb' must be finite" } });
  });

  it("passes chains the reader takes: out-of-range numbers, spaced types, the EQ alias, switches as true", () => {
    const chain = [
      block([{ type: " compressor ", params: { ratio: 50 } }, { type: "eq", params: { highShelfDb: 4 } }]),
      block([{ type: "delay", params: { tempoSync: true, noteValue: 6.5 } }]),
      ...Array.from({ length: 14 }, () => block([delay])),
    ];
    expect(checkReply(reply(chain))).toEqual({ ok: true, reply: "Here you go", chain: { kind: "valid", value: chain } });
  });

  it("takes a reply without a chain or with a null one, and cuts the text to 4000 characters", () => {
    expect(checkReply(JSON.stringify({ reply: "Just words" }))).toEqual({ ok: true, reply: "Just words", chain: { kind: "none" } });
    expect(checkReply(JSON.stringify({ reply: "y".repeat(5000), chain: null }))).toEqual({ ok: true, reply: "y".repeat(4000), chain: { kind: "none" } });
  });
});

describe("the nesting pre-scan", () => {
  it.each([
    ["[]", 1],
    ['{"a": [1, {"b": []}]}', 4],
    ['["[[[[", "\\"[["]', 1],
    ["", 0],
  ])("finds %s %d deep, brackets in strings left out", (text, depth) => {
    expect(nestingDepth(text)).toBe(depth);
  });
});
