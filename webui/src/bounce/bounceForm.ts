import type { MixParams, StemParams, TrackRangeParams } from "../bridge/bounceApi";
import type { TempoMap } from "../time/timeline";

/** A stretch of the timeline in ticks (960 per quarter note). */
export interface TickRange {
  startTicks: number;
  endTicks: number;
}

export type RangeKind = "session" | "loop" | "selection" | "custom";

/** The range the user chose: the whole session, the loop range, the selected regions, or
    from one position to another typed as bars and beats ("3:1:000"). */
export interface RangeChoice {
  kind: RangeKind;
  from: string;
  to: string;
}

/** What the range choices refer to right now. */
export interface RangeSources {
  loop: TickRange | null;
  selection: TickRange | null;
  /** Where the last region ends; 0 in an empty session. */
  sessionEndTicks: number;
  tempoMap: TempoMap;
}

export type Checked<T> = { ok: true; value: T } | { ok: false; problem: string };

/** Why a range choice cannot be used now, or null when it can. */
export function rangeUnavailable(kind: RangeKind, sources: RangeSources): string | null {
  if (kind === "loop" && !sources.loop) return "There is no loop range. Set one on the ruler first.";
  if (kind === "selection" && !sources.selection) return "No regions are selected. Select some in the arrange view first.";
  return null;
}

/** "bar:beat:tick", "bar:beat" or "bar" (bars and beats count from 1) in ticks. */
export function parseBarsBeats(text: string, map: TempoMap): number | null {
  const parts = text.trim().split(/[:.]/);
  if (parts.length < 1 || parts.length > 3 || parts.some((p) => !/^\d+$/.test(p))) return null;
  const [bar, beat = 1, tick = 0] = parts.map(Number);
  if (bar < 1 || beat < 1 || beat > map.timeSignature.numerator || tick >= map.ticksPerBeat) return null;
  return map.barsBeatsToTicks(bar, beat, tick);
}

/** A position in ticks as the range fields show it: "3:1:000". */
export function formatBarsBeats(ticks: number, map: TempoMap): string {
  const { bar, beat, tick } = map.ticksToBarsBeats(ticks);
  return `${bar}:${beat}:${String(Math.round(tick)).padStart(3, "0")}`;
}

/** The ticks of a range choice. The whole session is {0, 0} (the native side takes the
    session's own length) unless `explicitWhole`, which asks for its ticks. */
export function rangeTicks(choice: RangeChoice, sources: RangeSources, explicitWhole = false): Checked<TickRange> {
  const unavailable = rangeUnavailable(choice.kind, sources);
  if (unavailable) return { ok: false, problem: unavailable };

  switch (choice.kind) {
    case "session":
      if (!explicitWhole) return { ok: true, value: { startTicks: 0, endTicks: 0 } };
      return sources.sessionEndTicks > 0
        ? { ok: true, value: { startTicks: 0, endTicks: sources.sessionEndTicks } }
        : { ok: false, problem: "The session is empty: there is nothing to render." };
    case "loop":
      return { ok: true, value: { ...sources.loop! } };
    case "selection":
      return { ok: true, value: { ...sources.selection! } };
    case "custom": {
      const startTicks = parseBarsBeats(choice.from, sources.tempoMap);
      const endTicks = parseBarsBeats(choice.to, sources.tempoMap);
      if (startTicks === null || endTicks === null) return { ok: false, problem: "Type positions as bar:beat:tick, for example 3:1:000." };
      if (endTicks <= startTicks) return { ok: false, problem: "The end must come after the start." };
      return { ok: true, value: { startTicks, endTicks } };
    }
  }
}

export type BounceKind = "mix" | "stems" | "track";
export const SAMPLE_RATES = [44100, 48000, 88200, 96000] as const;
export const BIT_DEPTHS = [16, 24, 32] as const;
export type SampleRate = (typeof SAMPLE_RATES)[number];
export type BitDepth = (typeof BIT_DEPTHS)[number];

/** A track a bounce can take: any row of the track list but the master (buses and aux
    returns get stems of what reaches them). */
export interface BounceTrack {
  id: string;
  name: string;
}

export interface BounceForm {
  kind: BounceKind;
  range: RangeChoice;
  tailSeconds: number;
  noTail: boolean;
  normalise: boolean;
  sampleRate: SampleRate;
  bitDepth: BitDepth;
  stems: { trackIds: string[]; includeTrackEffects: boolean; includeMasterEffects: boolean; bakeInAuxSends: boolean };
  track: { trackId: string; includeTrackEffects: boolean; includeMasterEffects: boolean };
  /** The folder the files go to; null: a temporary render, saved afterwards. */
  destination: string | null;
}

/** The first form: the whole mix with a 5 s tail at the session's rate (44100 Hz when it is
    not one a bounce writes), 24 bits; every audio track for stems, through their own and
    the master's effects; one track through its own effects only. */
export function defaultBounceForm(tracks: BounceTrack[], sessionRate: number, tempoMap: TempoMap): BounceForm {
  return {
    kind: "mix",
    range: { kind: "session", from: formatBarsBeats(0, tempoMap), to: formatBarsBeats(tempoMap.ticksPerBar * 4, tempoMap) },
    tailSeconds: 5,
    noTail: false,
    normalise: false,
    sampleRate: (SAMPLE_RATES as readonly number[]).includes(sessionRate) ? (sessionRate as SampleRate) : 44100,
    bitDepth: 24,
    stems: { trackIds: tracks.map((t) => t.id), includeTrackEffects: true, includeMasterEffects: true, bakeInAuxSends: false },
    track: { trackId: tracks[0]?.id ?? "", includeTrackEffects: true, includeMasterEffects: false },
    destination: null,
  };
}

/** The native request a form makes. */
export type BounceRequest =
  | { kind: "mix"; params: MixParams; temporary: boolean }
  | { kind: "stems"; params: StemParams }
  | { kind: "track"; params: TrackRangeParams };

/** Checks the form and makes its request; the problem says what to change. */
export function bounceRequest(form: BounceForm, sources: RangeSources, tracks: BounceTrack[]): Checked<BounceRequest> {
  const range = rangeTicks(form.range, sources, form.kind === "track");
  if (!range.ok) return range;
  if (!form.noTail && !(Number.isFinite(form.tailSeconds) && form.tailSeconds >= 0))
    return { ok: false, problem: "Type a tail of 0 seconds or more, or choose No tail." };

  const common = {
    ...range.value,
    sampleRate: form.sampleRate,
    bitDepth: form.bitDepth,
    format: "wav",
    normalize: form.normalise,
    tailSeconds: form.noTail ? 0 : form.tailSeconds,
    outputDirectory: form.destination ?? "",
  };

  if (form.kind === "mix") return { ok: true, value: { kind: "mix", params: common, temporary: form.destination === null } };

  if (form.kind === "stems") {
    const chosen = tracks.filter((t) => form.stems.trackIds.includes(t.id));
    if (chosen.length === 0) return { ok: false, problem: "Choose at least one track." };
    if (form.destination === null) return { ok: false, problem: "Choose a folder for the stems." };
    return {
      ok: true,
      value: {
        kind: "stems",
        params: {
          ...common,
          includeTrackEffects: form.stems.includeTrackEffects,
          includeMasterEffects: form.stems.includeMasterEffects,
          bakeInAuxSends: form.stems.bakeInAuxSends,
          // Every track: the native side's own choice of the tracks that have something to render.
          targetTrackIds: chosen.length === tracks.length ? "" : chosen.map((t) => t.id).join(","),
        },
      },
    };
  }

  if (!tracks.some((t) => t.id === form.track.trackId)) return { ok: false, problem: "Choose a track." };
  const { outputDirectory: _folder, format: _format, tailSeconds: _tail, ...rest } = common;
  return {
    ok: true,
    value: {
      kind: "track",
      params: { ...rest, trackId: form.track.trackId, includeTrackEffects: form.track.includeTrackEffects, includeMasterEffects: form.track.includeMasterEffects },
    },
  };
}

/** The tracks a bounce can take from the native track list, in list order. */
export function bounceTracksOf(trackList: unknown[]): BounceTrack[] {
  const tracks: BounceTrack[] = [];
  for (const row of trackList) {
    if (typeof row !== "object" || row === null) continue;
    const r = row as Record<string, unknown>;
    const id = typeof r.id === "number" || typeof r.id === "string" ? String(r.id) : "";
    if (id === "" || id === "999" || r.type === "master") continue;
    tracks.push({ id, name: typeof r.name === "string" ? r.name : `Track ${id}` });
  }
  return tracks;
}
