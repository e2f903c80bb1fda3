import { describe, expect, it } from "vitest";
import { analysisFromReply, analysisLabel, fromDocument, keepCurrent, toDocument, withAnalysis } from "./regionAnalyses";

describe("region analyses", () => {
  it("reads a reply and labels it", () => {
    const found = analysisFromReply("r", "c", { bpm: 100, keySignature: { root: "A", quality: "minor" } })!;
    expect(analysisLabel(found)).toBe("100.0 bpm · A minor");
    expect(analysisLabel(analysisFromReply("r", "c", { keySignature: { root: "Eb", quality: "major" } })!)).toBe("No clear tempo · Eb major");
    expect(analysisFromReply("r", "c", null)).toBeNull();
  });

  it("survives the session document and drops what is not well formed", () => {
    let all = withAnalysis(new Map(), { regionId: "a", clipId: "c1", bpm: 127.98, key: "F# minor" });
    all = withAnalysis(all, { regionId: "b", clipId: "c2" });
    const saved = JSON.parse(JSON.stringify(toDocument(all)));
    expect(saved).toEqual([{ regionId: "a", clipId: "c1", bpm: 127.98, key: "F# minor" }, { regionId: "b", clipId: "c2" }]);
    expect([...fromDocument(saved).values()]).toEqual([...all.values()]);

    const hostile = [null, 3, { regionId: 1, clipId: "c" }, { regionId: "x", clipId: "c", bpm: "fast", key: "<b>" }];
    expect([...fromDocument(hostile).values()]).toEqual([{ regionId: "x", clipId: "c" }]);
    expect(fromDocument({}).size).toBe(0);
  });

  it("forgets a region's analysis when it plays another clip", () => {
    const all = withAnalysis(new Map(), { regionId: "a", clipId: "c1", bpm: 90 });
    expect(keepCurrent(all, () => "c1")).toBe(all);
    expect(keepCurrent(all, () => "c2").size).toBe(0);
    expect(keepCurrent(all, () => undefined).size).toBe(0);
  });
});
