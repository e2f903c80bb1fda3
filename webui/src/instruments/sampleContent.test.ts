import { describe, expect, it } from "vitest";
import type { Insert } from "../mixer/inserts/insertModel";
import { badgeText, contentIdOf, neededBySession, parseCatalog, parseContentStatus, sampleChoicesOf, StatusFeed, withStatus, type ContentStatus } from "./sampleContent";

const SOURCE = "https://content.example/library/catalog.json";
const zone = (url: string, note = 60) => ({ url, note });
const entry = (id: string, extra: Record<string, unknown> = {}) => ({ id, name: `Name of ${id}`, kind: "instrument", definition: { zones: [zone("zones/c4.wav")] }, ...extra });

describe("sample content statuses", () => {
  it("read only well-formed status objects", () => {
    const cases: [unknown, ContentStatus | null][] = [
      [{ id: "piano", state: "ready", progress: 1 }, { id: "piano", state: "ready", progress: 1 }],
      [{ id: "piano", state: "downloading", progress: 1.7 }, { id: "piano", state: "downloading", progress: 1 }],
      [{ id: "piano", state: "failed", progress: 0, error: "The download failed", needsConnection: true }, { id: "piano", state: "failed", progress: 0, error: "The download failed", needsConnection: true }],
      [{ id: "piano", state: "sleeping", progress: 0 }, null],
      [{ id: "", state: "ready", progress: 1 }, null],
      ["piano", null],
    ];
    for (const [data, expected] of cases) expect(parseContentStatus(data), JSON.stringify(data)).toEqual(expected);
  });

  it("keep the latest status of each id and the same map when nothing changed", () => {
    const first = withStatus(new Map(), { id: "a", state: "downloading", progress: 0.2 });
    const same = withStatus(first, { id: "a", state: "downloading", progress: 0.2 });
    expect(same).toBe(first);
    const later = withStatus(first, { id: "a", state: "ready", progress: 1 });
    expect(later.get("a")?.state).toBe("ready");
    expect(first.get("a")?.state).toBe("downloading");
  });

  it("let a reply hold only where no push came while it was on its way", () => {
    const seen: string[] = [];
    const feed = new StatusFeed((s) => seen.push(`${s.id}:${s.state}`));
    const mark = feed.mark();
    feed.pushed({ id: "organ", state: "missing", progress: 0 });
    feed.answered(mark, { id: "organ", state: "checking", progress: 0 });
    feed.answered(mark, { id: "piano", state: "ready", progress: 1 });
    feed.answered(feed.mark(), { id: "organ", state: "ready", progress: 1 });
    feed.answered(mark, { id: "bad" });
    expect(seen).toEqual(["organ:missing", "piano:ready", "organ:ready"]);
  });

  it("say on the badge what the musician can do", () => {
    const cases: [ContentStatus | undefined, boolean, string][] = [
      [undefined, false, "Checking…"],
      [{ id: "a", state: "downloading", progress: 0.427 }, false, "Downloading 42 %"],
      [{ id: "a", state: "missing", progress: 0 }, false, "Not installed"],
      [{ id: "a", state: "missing", progress: 0 }, true, "Install it from Sample Content in the main window"],
      [{ id: "a", state: "missing", progress: 0, needsConnection: true }, false, "Needs an internet connection"],
      [{ id: "a", state: "failed", progress: 0, error: "The download failed: timed out" }, false, "Failed: The download failed: timed out"],
      [{ id: "a", state: "ready", progress: 1 }, true, "Ready"],
    ];
    for (const [status, inWindow, text] of cases) expect(badgeText(status, inWindow)).toBe(text);
  });
});

describe("the sample content catalog", () => {
  it("keeps good entries with absolute https addresses and drops the rest once each", () => {
    const list = [
      entry("grand-piano", { definition: { zones: [zone("zones/c4.wav"), { sampleUrl: "https://cdn.example/x.flac", note: 72, revision: "3" }], revision: "7" } }),
      { ...entry("rx11-classic"), kind: "drumKit" },
      entry("grand-piano"), // repeated
      entry("../escape"), // not an id
      entry("plain", { definition: { zones: [zone("http://cdn.example/a.wav")] } }), // not https
      entry("high", { definition: { zones: [zone("a.wav", 128)] } }),
      entry("nozones", { definition: { zones: [] } }),
      { ...entry("odd"), kind: "synth" },
      entry("nameless", { name: " " }),
      42,
    ];
    const catalog = parseCatalog(JSON.stringify(list), SOURCE);
    expect(catalog.problem).toBe("");
    expect(catalog.dropped).toBe(8);
    expect(catalog.entries.map(contentIdOf)).toEqual(["grand-piano", "drum-kit:rx11-classic"]);
    expect(catalog.entries[0].definition).toEqual({
      zones: [
        { url: "https://content.example/library/zones/c4.wav", note: 60 },
        { url: "https://cdn.example/x.flac", note: 72, revision: "3" },
      ],
      revision: "7",
    });
  });

  it("refuses a catalog that is too large, too long or not JSON", () => {
    const cases: [string, string][] = [
      ["{", "The catalog is not valid JSON."],
      ['{"entries": 3}', "The catalog lists no instruments."],
      [JSON.stringify(Array.from({ length: 1001 }, (_, i) => entry(`i${i}`))), "The catalog lists more than 1,000 instruments."],
      [`[${" ".repeat(1 << 20)}]`, "The catalog is larger than 1 MB."],
    ];
    for (const [text, problem] of cases) expect(parseCatalog(text, SOURCE).problem).toBe(problem);
    expect(parseCatalog(JSON.stringify({ entries: [entry("a")] }), SOURCE).entries).toHaveLength(1);
  });
});

describe("what the session needs", () => {
  const insert = (pluginType: string, parameters: Record<string, number | string | boolean>, extra: Partial<Insert> = {}): Insert => ({
    id: "1", trackId: "1", pluginType, pluginName: pluginType, bypassed: false, slotIndex: 0, isExternal: false, manufacturer: "", format: "",
    supportsKeyInput: false, keyInputTrackId: null, parameters, automationEnabledParams: [], unavailable: null, ...extra,
  });

  it("lists every sampler slot and kit once, in order", () => {
    const inserts = [
      insert("INSTRUMENT_SAMPLER", { instrument1: "grand-piano", instrument2: "", instrument3: "alto-sax", instrument4: "grand-piano", volume1: 80 }),
      insert("DRUM_SAMPLER", { kit: "rx11-classic" }),
      insert("DRUM_SAMPLER", { kit: "" }),
      insert("SYNTH", { instrument1: "grand-piano" }),
      insert("INSTRUMENT_SAMPLER", { instrument1: "strings" }, { isExternal: true }),
    ];
    expect(neededBySession(inserts)).toEqual(["grand-piano", "alto-sax", "drum-kit:rx11-classic"]);
  });

  it("names what each chooser plays, retired ids by their replacements", () => {
    const ids = (i: Insert) => sampleChoicesOf(i).map((c) => `${c.label}=${c.contentId}`);
    expect(ids(insert("INSTRUMENT_SAMPLER", { instrument1: "alto-sax", instrument2: "", instrument3: "grand-piano", instrument4: "synth-pad" }))).toEqual([
      "Instrument 1=saxophone-alto", "Instrument 2=", "Instrument 3=grand-piano", "Instrument 4=string-ensemble",
    ]);
    expect(ids(insert("DRUM_SAMPLER", { kit: "lofi-kit" }))).toEqual(["Kit=drum-kit:boom-bap-classic"]);
    expect(ids(insert("DRUM_SAMPLER", { kit: "" }))).toEqual(["Kit="]);
    expect(ids(insert("SYNTH", { kit: "x" }))).toEqual([]);
  });
});
