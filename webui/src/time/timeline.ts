/** Timeline arithmetic of the page: ticks (960 per quarter note), milliseconds and
    bars:beats:ticks under a tempo map of constant-tempo sections. */
export const TICKS_PER_QUARTER = 960;

export interface TempoSection {
  /** Where the section starts, in ticks; the first section starts at 0. */
  startTicks: number;
  bpm: number;
}

export interface TimeSignature {
  numerator: number;
  denominator: number;
}

interface Anchored extends TempoSection {
  startMillis: number;
}

export class TempoMap {
  private readonly sections: Anchored[];

  constructor(sections: TempoSection[], readonly timeSignature: TimeSignature = { numerator: 4, denominator: 4 }) {
    const sorted = sections.filter((s) => s.bpm > 0 && Number.isFinite(s.bpm)).sort((a, b) => a.startTicks - b.startTicks);
    if (sorted.length === 0 || sorted[0].startTicks > 0) sorted.unshift({ startTicks: 0, bpm: sorted[0]?.bpm ?? 120 });

    this.sections = [];
    let millis = 0;
    for (let i = 0; i < sorted.length; ++i) {
      if (i > 0) millis += ticksToMillisAt(sorted[i].startTicks - sorted[i - 1].startTicks, sorted[i - 1].bpm);
      this.sections.push({ ...sorted[i], startMillis: millis });
    }
  }

  static constant(bpm: number, timeSignature?: TimeSignature): TempoMap {
    return new TempoMap([{ startTicks: 0, bpm }], timeSignature);
  }

  // The two conversions run for every note of a frame: a plain walk over the sections
  // (in order of ticks and of millis alike), no function made per call.
  ticksToMillis(ticks: number): number {
    const sections = this.sections;
    let s = sections[0];
    for (let i = 1; i < sections.length && sections[i].startTicks <= ticks; ++i) s = sections[i];
    return s.startMillis + ticksToMillisAt(ticks - s.startTicks, s.bpm);
  }

  millisToTicks(millis: number): number {
    const sections = this.sections;
    let s = sections[0];
    for (let i = 1; i < sections.length && sections[i].startMillis <= millis; ++i) s = sections[i];
    return s.startTicks + ((millis - s.startMillis) / 60000) * s.bpm * TICKS_PER_QUARTER;
  }

  /** The tempo in force at a tick, in beats (quarter notes) per minute. */
  bpmAt(ticks: number): number {
    return this.sectionAt((x) => x.startTicks <= ticks).bpm;
  }

  get ticksPerBeat(): number {
    return (TICKS_PER_QUARTER * 4) / this.timeSignature.denominator;
  }

  get ticksPerBar(): number {
    return this.ticksPerBeat * this.timeSignature.numerator;
  }

  /** Bars and beats count from 1, ticks within the beat from 0. */
  ticksToBarsBeats(ticks: number): { bar: number; beat: number; tick: number } {
    const whole = Math.max(0, Math.floor(ticks + 1e-6));
    const bar = Math.floor(whole / this.ticksPerBar);
    const inBar = whole - bar * this.ticksPerBar;
    const beat = Math.floor(inBar / this.ticksPerBeat);
    return { bar: bar + 1, beat: beat + 1, tick: inBar - beat * this.ticksPerBeat };
  }

  barsBeatsToTicks(bar: number, beat: number, tick: number): number {
    return (bar - 1) * this.ticksPerBar + (beat - 1) * this.ticksPerBeat + tick;
  }

  private sectionAt(contains: (s: Anchored) => boolean): Anchored {
    let found = this.sections[0];
    for (const s of this.sections) if (contains(s)) found = s;
    return found;
  }
}

function ticksToMillisAt(ticks: number, bpm: number): number {
  return (ticks / TICKS_PER_QUARTER / bpm) * 60000;
}

export function formatBarsBeats(map: TempoMap, ticks: number): string {
  const { bar, beat, tick } = map.ticksToBarsBeats(ticks);
  return `${bar}:${beat}:${String(tick).padStart(3, "0")}`;
}

export function formatMinutesSeconds(millis: number): string {
  const total = Math.max(0, Math.floor(millis));
  const minutes = Math.floor(total / 60000);
  const seconds = Math.floor((total % 60000) / 1000);
  return `${minutes}:${String(seconds).padStart(2, "0")}.${String(total % 1000).padStart(3, "0")}`;
}

/** Reads what a user typed as a position: "bar:beat:tick" (beat and tick optional) or
    "m:ss(.mmm)" with `asTime`. Null for anything else. */
export function parsePosition(map: TempoMap, text: string, asTime: boolean): { ticks: number; millis: number } | null {
  const trimmed = text.trim();
  if (asTime) {
    const m = /^(\d+):(\d{1,2})(?:\.(\d{1,3}))?$/.exec(trimmed);
    if (!m || Number(m[2]) >= 60) return null;
    const millis = Number(m[1]) * 60000 + Number(m[2]) * 1000 + Number((m[3] ?? "0").padEnd(3, "0"));
    return { ticks: map.millisToTicks(millis), millis };
  }
  const m = /^(\d+)(?::(\d+))?(?::(\d+))?$/.exec(trimmed);
  if (!m) return null;
  const [bar, beat, tick] = [Number(m[1]), Number(m[2] ?? 1), Number(m[3] ?? 0)];
  if (bar < 1 || beat < 1 || beat > map.timeSignature.numerator || tick >= map.ticksPerBeat) return null;
  const ticks = map.barsBeatsToTicks(bar, beat, tick);
  return { ticks, millis: map.ticksToMillis(ticks) };
}
