/** The tempo and key found for regions, kept by region id for the clip they were found on
    (a region pointed at another clip loses them) and saved in the session document under
    "regionAnalyses" as [{"regionId", "clipId", "bpm"?, "key"?}]. */

export interface RegionAnalysis {
  regionId: string;
  clipId: string;
  /** Beats per minute; absent when no clear tempo was found. */
  bpm?: number;
  /** "A minor", "Eb major". */
  key?: string;
}

export type RegionAnalyses = ReadonlyMap<string, RegionAnalysis>;

/** The result of "regions.analyzeAudio" for a region on a clip. */
export function analysisFromReply(regionId: string, clipId: string, reply: unknown): RegionAnalysis | null {
  if (typeof reply !== "object" || reply === null) return null;
  const { bpm, keySignature } = reply as { bpm?: unknown; keySignature?: { root?: unknown; quality?: unknown } };
  const analysis: RegionAnalysis = { regionId, clipId };
  if (typeof bpm === "number" && Number.isFinite(bpm) && bpm > 0) analysis.bpm = bpm;
  if (keySignature && typeof keySignature.root === "string" && (keySignature.quality === "major" || keySignature.quality === "minor"))
    analysis.key = `${keySignature.root} ${keySignature.quality}`;
  return analysis;
}

export function withAnalysis(all: RegionAnalyses, analysis: RegionAnalysis): RegionAnalyses {
  const next = new Map(all);
  next.set(analysis.regionId, analysis);
  return next;
}

/** Keeps only the analyses whose region still plays the clip they were made on. */
export function keepCurrent(all: RegionAnalyses, clipOfRegion: (regionId: string) => string | undefined): RegionAnalyses {
  let changed = false;
  const next = new Map<string, RegionAnalysis>();
  for (const [id, analysis] of all) {
    if (clipOfRegion(id) === analysis.clipId) next.set(id, analysis);
    else changed = true;
  }
  return changed ? next : all;
}

/** "100.0 bpm · A minor", "No clear tempo · C major", or "" when nothing was asked yet. */
export function analysisLabel(analysis: RegionAnalysis | undefined): string {
  if (!analysis) return "";
  const tempo = analysis.bpm !== undefined ? `${analysis.bpm.toFixed(1)} bpm` : "No clear tempo";
  return analysis.key ? `${tempo} · ${analysis.key}` : tempo;
}

export function toDocument(all: RegionAnalyses): RegionAnalysis[] {
  return [...all.values()].map((a) => ({ regionId: a.regionId, clipId: a.clipId, ...(a.bpm !== undefined ? { bpm: a.bpm } : {}), ...(a.key ? { key: a.key } : {}) }));
}

/** The analyses a document holds; entries that are not well formed are left out. */
export function fromDocument(value: unknown): RegionAnalyses {
  const all = new Map<string, RegionAnalysis>();
  if (!Array.isArray(value)) return all;
  for (const entry of value) {
    if (typeof entry !== "object" || entry === null) continue;
    const { regionId, clipId, bpm, key } = entry as Record<string, unknown>;
    if (typeof regionId !== "string" || typeof clipId !== "string") continue;
    const analysis: RegionAnalysis = { regionId, clipId };
    if (typeof bpm === "number" && Number.isFinite(bpm) && bpm > 0) analysis.bpm = bpm;
    if (typeof key === "string" && /^[A-G][#b]? (major|minor)$/.test(key)) analysis.key = key;
    all.set(regionId, analysis);
  }
  return all;
}
