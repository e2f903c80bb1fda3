import { describe, expect, it } from "vitest";
import { keepEqualRegions, withChangedNotes, withNotesPutIn, type MidiNote, type MidiRegion } from "./model";

const note = (id: string, pitch: number, startTicks: number, more: Partial<MidiNote> = {}): MidiNote => ({
  id, pitch, startTicks, durationTicks: 480, velocity: 100, channel: 0, muted: false, ...more,
});

const shown: MidiRegion = {
  id: "r", trackId: "1", startTicks: 3840, endTicks: 7680, offsetTicks: 0, loopLengthTicks: null, muted: false,
  notes: [note("a", 60, 0), note("b", 62, 480), note("c", 64, 960)],
  controllers: [{ id: "k", type: "cc", controller: 1, value: 64, ticks: 0, channel: 0 }],
  takeCount: 2, activeTake: 1, realTimeProperties: null, hasPlaybackMidi: false,
};

/** The region's own keys as the native side answers them, notes and controllers left out. */
const keys = { id: "r", trackId: 1, start: { ticks: 3840, millis: 2000 }, end: { ticks: 7680, millis: 4000 } };

const wire = (n: MidiNote) => ({ ...n });

describe("a region answered with only the notes an edit named", () => {
  it.each([
    { what: "a moved note takes its place in start order", changed: [note("a", 67, 600)], ids: "b a c", moved: "a" },
    { what: "a new note is added where it starts", changed: [note("n", 50, 700)], ids: "a b n c", moved: "n" },
    { what: "several at once", changed: [note("c", 64, 0, { velocity: 40 }), note("b", 61, 480)], ids: "a c b", moved: "c" },
  ])("$what", ({ changed, ids, moved }) => {
    const after = withChangedNotes(shown, { ...keys, changedMidiNotes: changed.map(wire) }, (ms) => ms);
    expect(after?.notes.map((n) => n.id).join(" ")).toBe(ids);
    expect(after?.notes.find((n) => n.id === moved)).toEqual(changed.find((n) => n.id === moved));
    // What the edit did not name stays as shown, controllers and takes included.
    for (const n of shown.notes) if (!changed.some((c) => c.id === n.id)) expect(after?.notes).toContain(n);
    expect(after?.controllers).toBe(shown.controllers);
    expect([after?.takeCount, after?.activeTake]).toEqual([2, 1]);
  });

  it("takes the region's own keys from the answer", () => {
    const after = withChangedNotes(shown, { ...keys, muted: true, end: { ticks: 9600, millis: 5000 }, changedMidiNotes: [] }, (ms) => ms);
    expect([after?.muted, after?.endTicks, after?.notes]).toEqual([true, 9600, shown.notes]);
  });

  it.each([
    { what: "a whole region", reply: { ...keys, midiNotes: shown.notes.map(wire) }, region: shown },
    { what: "another region's answer", reply: { ...keys, id: "other", changedMidiNotes: [] }, region: shown },
    { what: "a region not shown", reply: { ...keys, changedMidiNotes: [] }, region: null },
    { what: "a refusal's leftovers", reply: "error", region: shown },
  ])("is no such answer: $what", ({ reply, region }) => {
    expect(withChangedNotes(region, reply, (ms) => ms)).toBeNull();
  });
});

describe("notes put into a list", () => {
  const ids = (notes: MidiNote[]) => notes.map((n) => n.id).join(" ");
  it.each([
    { what: "a note moved onto a start others have goes after them", notes: [note("a", 60, 0), note("b", 62, 480), note("c", 64, 480)], changed: [note("a", 60, 480)], order: "b c a" },
    { what: "several moved and a new one, each to its start", notes: [note("a", 60, 0), note("b", 62, 480), note("c", 64, 960)], changed: [note("c", 64, 100), note("n", 50, 2000), note("a", 60, 700)], order: "c b a n" },
    { what: "a list out of start order comes out in it", notes: [note("c", 64, 960), note("a", 60, 0), note("b", 62, 480)], changed: [note("b", 61, 1000)], order: "a c b" },
  ])("$what", ({ notes, changed, order }) => {
    const out = withNotesPutIn(notes, changed);
    expect(ids(out)).toBe(order);
    for (const n of changed) expect(out).toContain(n);
  });
});

describe("regions that read as before keep their objects", () => {
  // Fresh objects throughout, as an answer or a list push parses them.
  const copy = (region: MidiRegion): MidiRegion => ({ ...region, notes: region.notes.map((n) => ({ ...n })), controllers: region.controllers.map((c) => ({ ...c })) });
  const other: MidiRegion = { ...shown, id: "s", notes: [note("x", 40, 0)] };

  it.each<{ what: string; next: (r: MidiRegion) => MidiRegion; kept: boolean }>([
    { what: "the same content", next: copy, kept: true },
    { what: "the same notes in another order", next: (r) => ({ ...copy(r), notes: [...copy(r).notes].reverse() }), kept: true },
    { what: "one velocity changed", next: (r) => ({ ...copy(r), notes: r.notes.map((n, i) => (i === 1 ? { ...n, velocity: 41 } : n)) }), kept: false },
    { what: "a performance record added", next: (r) => ({ ...copy(r), notes: r.notes.map((n, i) => (i === 0 ? { ...n, performance: { startTicks: 1, durationTicks: 2, velocity: 3, pitch: 60 } } : n)) }), kept: false },
    { what: "a note replaced by a twin of another id", next: (r) => ({ ...copy(r), notes: [r.notes[0], r.notes[1], { ...r.notes[1] }] }), kept: false },
    { what: "two notes swapped after an equal one", next: (r) => ({ ...copy(r), notes: [r.notes[0], r.notes[2], r.notes[1]] }), kept: true },
    { what: "the middle note replaced by a twin of its equal neighbour", next: (r) => ({ ...copy(r), notes: [r.notes[0], { ...r.notes[0] }, r.notes[2]] }), kept: false },
    { what: "a controller value changed", next: (r) => ({ ...copy(r), controllers: [{ ...r.controllers[0], value: 65 }] }), kept: false },
    { what: "another take chosen", next: (r) => ({ ...copy(r), activeTake: 0 }), kept: false },
    { what: "real-time properties read afresh", next: (r) => ({ ...copy(r), realTimeProperties: { v: 1, transpose: 0 } }), kept: false },
  ])("$what", ({ next, kept }) => {
    const previous = [shown, other];
    const after = keepEqualRegions(previous, [next(shown), copy(other)]);
    expect(after[1]).toBe(other);
    if (kept) expect(after).toBe(previous);
    else {
      expect(after).not.toBe(previous);
      expect(after[0]).not.toBe(shown);
    }
  });

  it("follows regions that moved, came or went", () => {
    const previous = [shown, other];
    expect(keepEqualRegions(previous, [copy(other), copy(shown)])).toEqual([other, shown]);
    expect(keepEqualRegions(previous, [copy(other), copy(shown)])[0]).toBe(other);
    expect(keepEqualRegions(previous, [copy(shown)])).toEqual([shown]);
    expect(keepEqualRegions(previous, [copy(shown)])).not.toBe(previous);
  });
});
