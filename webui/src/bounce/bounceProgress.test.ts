import { describe, expect, it } from "vitest";
import { advance, CANCELLED_TEXT, isBusy, startProgress, type BounceEvent, type BounceProgress } from "./bounceProgress";

const run = (start: BounceProgress, ...events: BounceEvent[]) => events.reduce(advance, start);
const mix = (currentSeconds: unknown, totalSeconds: unknown = 10): BounceEvent => ({ type: "mixProgress", data: { currentSeconds, totalSeconds } });
const stem = (currentTrackIndex: number, currentTrackName: string, overallProgress?: number): BounceEvent => ({
  type: "stemProgress",
  data: { currentTrackIndex, totalTracks: 3, currentTrackName, overallProgress },
});

describe("bounce progress", () => {
  it("follows the mix's seconds and never moves back", () => {
    const states = [mix(2.5), mix(1), mix(6.2, 10), mix("soon"), mix(3, 0)].reduce<BounceProgress[]>(
      (all, event) => [...all, advance(all[all.length - 1], event)],
      [startProgress("mix")],
    );
    expect(states.map((s) => s.fraction)).toEqual([0, 0.25, 0.25, 0.62, 0.62, 0.62]);
    expect(states[3].valueText).toBe("0:06 of 0:10");
  });

  it("names the stem being rendered, n of m, from either push", () => {
    const at = run(startProgress("stems"), stem(0, "Drums"), stem(1, "Bass", 0.5));
    expect([at.label, at.valueText, at.fraction]).toEqual(["Stem 2 of 3: Bass", "Stem 2 of 3: Bass", 0.5]);
    // The push at the start of a stem carries no overall progress: the stems done so far.
    expect(run(startProgress("stems"), stem(2, "Keys")).fraction).toBeCloseTo(2 / 3);
  });

  it("leaves one track's range without a fraction", () => {
    const state = run(startProgress("track", "Bass"), mix(5), stem(1, "Bass"));
    expect([state.fraction, state.label]).toEqual([null, "Bouncing Bass"]);
  });

  it("ignores pushes of another kind of bounce and pushes after the answer", () => {
    const done = run(startProgress("mix"), stem(1, "Bass"), mix(5), { type: "bounceReply", error: null }, mix(9));
    expect([done.phase, done.fraction, done.label]).toEqual(["done", 1, "Bounce finished"]);
  });

  it.each<{ name: string; events: BounceEvent[]; phase: string; error?: string | null }>([
    {
      name: "the bounce's refusal, then the render stopped",
      events: [{ type: "cancel" }, { type: "bounceReply", error: CANCELLED_TEXT }, { type: "cancelReply", stopped: true }],
      phase: "cancelled",
      error: null,
    },
    {
      name: "the render stopped, then the bounce's refusal",
      events: [{ type: "cancel" }, { type: "cancelReply", stopped: true }, { type: "bounceReply", error: CANCELLED_TEXT }],
      phase: "cancelled",
      error: null,
    },
    {
      name: "a render that is still stopping",
      events: [{ type: "cancel" }, { type: "cancelReply", stopped: false }, { type: "bounceReply", error: CANCELLED_TEXT }],
      phase: "cancelled",
      error: "The cancelled render is still stopping; wait a moment before the next bounce.",
    },
    {
      name: "a bounce that finished before the cancel reached it",
      events: [{ type: "cancel" }, { type: "bounceReply", error: null }, { type: "cancelReply", stopped: true }],
      phase: "done",
    },
    {
      name: "a bounce cancelled from elsewhere (a session replaced)",
      events: [{ type: "bounceReply", error: CANCELLED_TEXT }],
      phase: "cancelled",
      error: null,
    },
    {
      name: "a failure in the native side's words",
      events: [{ type: "bounceReply", error: "Invalid bounce range" }],
      phase: "failed",
      error: "Invalid bounce range",
    },
  ])("cancel and replies: $name", ({ events, phase, error }) => {
    const state = run(startProgress("mix"), ...events);
    expect(state.phase).toBe(phase);
    if (error !== undefined) expect(state.error).toBe(error);
    expect(isBusy(state)).toBe(false);
  });

  it("stays busy and reads Cancelling… until both answers came", () => {
    const cancelling = run(startProgress("stems"), { type: "cancel" }, { type: "bounceReply", error: CANCELLED_TEXT });
    expect([cancelling.phase, cancelling.label, isBusy(cancelling)]).toEqual(["cancelling", "Cancelling…", true]);
    // A second press changes nothing.
    expect(advance(cancelling, { type: "cancel" })).toBe(cancelling);
  });
});
