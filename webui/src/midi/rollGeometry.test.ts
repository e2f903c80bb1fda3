import { describe, expect, it } from "vitest";
import { TempoMap } from "../time/timeline";
import type { MidiNote, MidiRegion } from "./model";
import { contentGridOrigin, contentTicksOf, timelineTicksOf } from "./model";
import { hitTestNotes, laneValueAt, laneY, notesInBox, pitchToY, ticksToX, visibleNoteRects, xToTicks, yToPitch, type RollView } from "./rollGeometry";

const view: RollView = { pxPerMs: 0.1, scrollMs: 0, keyHeight: 10, scrollY: 0 };
const note = (id: string, pitch: number, startTicks: number, durationTicks = 480): MidiNote => ({ id, pitch, startTicks, durationTicks, velocity: 100, channel: 0, muted: false });
const region = (more: Partial<MidiRegion> = {}): MidiRegion => ({
  id: "r",
  trackId: "1",
  startTicks: 1920,
  endTicks: 5760,
  offsetTicks: 0,
  loopLengthTicks: null,
  muted: false,
  notes: [],
  controllers: [],
  takeCount: 1,
  activeTake: 0,
  realTimeProperties: null,
  hasPlaybackMidi: false,
  ...more,
});

describe("piano roll geometry", () => {
  // A tempo change at bar 2 (120 to 60 bpm): time is linear in milliseconds, so ticks after
  // the change take twice the pixels.
  const map = new TempoMap([{ startTicks: 0, bpm: 120 }, { startTicks: 3840, bpm: 60 }]);
  const cases: [number, number][] = [
    [0, 0],
    [960, 50],
    [3840, 200],
    [4800, 300],
  ];
  for (const [ticks, x] of cases)
    it(`tick ${ticks} sits at ${x} px and back`, () => {
      expect(ticksToX(map, view, ticks)).toBeCloseTo(x, 9);
      expect(xToTicks(map, view, x)).toBeCloseTo(ticks, 9);
    });

  it("rows: pitch 127 at the top, one row per semitone", () => {
    expect([pitchToY(view, 127), pitchToY(view, 60)]).toEqual([0, 670]);
    expect([yToPitch(view, 0), yToPitch(view, 9.9), yToPitch(view, 675), yToPitch(view, 5000)]).toEqual([127, 127, 60, 0]);
  });

  it("content and timeline ticks, with an offset and in a loop body", () => {
    const offset = region({ offsetTicks: 480 });
    expect(timelineTicksOf(offset, 480)).toBe(1920);
    expect(contentTicksOf(offset, 1920)).toBe(480);
    const looped = region({ loopLengthTicks: 960 });
    expect(contentTicksOf(looped, 1920 + 960 * 2 + 100)).toBe(100);
    expect(contentGridOrigin(region({ startTicks: 1000 }), 240)).toBe(200);
  });

  it("a looping region draws its body once and its repeats as ghosts up to its end", () => {
    const map120 = TempoMap.constant(120);
    const looped = region({ loopLengthTicks: 1920, notes: [note("a", 60, 0), note("b", 62, 2000)] });
    const rects = visibleNoteRects([looped], map120, view, 2000, 2000);
    expect(rects.map((r) => [r.note.id, r.pass, Math.round(r.x)])).toEqual([
      ["a", 0, 100],
      ["a", 1, 200],
    ]);
  });

  it("hit tests a note's body and its right end; the top note wins", () => {
    const map120 = TempoMap.constant(120);
    const rects = visibleNoteRects([region({ notes: [note("low", 60, 0, 960), note("top", 60, 480, 960)] })], map120, view, 1000, 2000);
    const y = pitchToY(view, 60) + 5;
    expect(hitTestNotes(rects, 105, y)).toMatchObject({ rect: { note: { id: "low" } }, zone: "body" });
    expect(hitTestNotes(rects, 130, y)).toMatchObject({ rect: { note: { id: "top" } }, zone: "body" });
    expect(hitTestNotes(rects, 174, y)).toMatchObject({ rect: { note: { id: "top" } }, zone: "end" });
    expect(hitTestNotes(rects, 80, y)).toBeNull();
    expect(hitTestNotes(rects, 130, y + 10)).toBeNull();
    expect([...notesInBox(rects, { x0: 90, y0: y, x1: 110, y1: y + 1 })]).toEqual(["r/low"]);
  });

  it("lane values from heights and back", () => {
    expect([laneValueAt({ kind: "velocity" }, 0, 100), laneValueAt({ kind: "velocity" }, 100, 100)]).toEqual([127, 1]);
    expect(laneValueAt({ kind: "pitchBend" }, 50, 100)).toBe(0);
    expect(laneY({ kind: "cc", controller: 1 }, 127, 80)).toBeCloseTo(0, 9);
  });
});
