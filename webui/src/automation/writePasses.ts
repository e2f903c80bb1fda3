import type { AppContext } from "../app/context";
import type { AutomationLane, LaneTarget } from "../bridge/families/automation";
import { isObject } from "../bridge/errors";
import type { ControlSink } from "../mixer/controlSink";
import { latestSender } from "../mixer/latestSender";
import type { Gesture } from "../state/undoHistory";
import { lanePlace } from "./laneEdits";
import { signal } from "@preact/signals";
import { newLane, targetKey } from "./targets";
import { passKindOf, WritePass, type PassKind } from "./writePass";

interface ActivePass {
  pass: WritePass;
  kind: PassKind;
  gesture: Gesture;
  send: ReturnType<typeof latestSender<{ lane: AutomationLane; value: number }>>;
  /** Whether a hand holds the control now (a latched pass goes on after the release). */
  held: boolean;
}

export interface SinkOptions {
  /** The control's source already holds each value (a plug-in's own editor): the native side
      is not given the values as they come, which would set them back a moment late and fight
      the hand; the lane is stored once, when the pass ends. */
  holdsItsValue?: boolean;
}

/** The write passes of the page: while the transport plays, a control of a track whose
    automation mode writes (Touch, Latch, Touch/Latch, Write) writes the lane of its target
    instead of its static value. The lane goes out as it grows ("automation.setLaneDuringWrite"
    with the hand's value as the preview, one request in flight), and one "automation.setLane"
    ends the pass as one undo step. `now` is the clock the playhead is read against. */
export function writePasses(context: AppContext, now: () => number = () => performance.now()) {
  const { store } = context;
  const api = context.api.automation;
  const active = new Map<string, ActivePass>();
  /** The value each pass last wrote, by control, while it runs: switches show it. */
  const written = signal<Record<string, number>>({});
  const showWritten = (key: string, value: number | null) => {
    const { [key]: _, ...others } = written.peek();
    written.value = value === null ? others : { ...others, [key]: value };
  };
  let playhead = { millis: 0, at: now(), playing: false };
  let playStartMillis = 0;

  /** Where the transport is now: the last reported position, run on while it plays. */
  const playheadMillis = () => (playhead.playing ? playhead.millis + (now() - playhead.at) : playhead.millis);

  // The page's playhead, and the end of the latched passes when playback stops.
  store.transport.subscribe((state) => {
    if (!state) return;
    const playing = state.isPlaying === true;
    if (!playing && playhead.playing) {
      // Stopped: the latched passes end where playback ended, not where the transport returned.
      const stoppedAt = playheadMillis();
      for (const key of [...active.keys()]) void finish(key, stoppedAt);
    }
    if (playing && !playhead.playing) playStartMillis = state.position?.millis ?? 0;
    playhead = { millis: state.position?.millis ?? playhead.millis, at: now(), playing };
  });

  const trackRow = (trackId: string): Record<string, unknown> | undefined =>
    store.tracks.peek().find((row): row is Record<string, unknown> => isObject(row) && String(row.id) === trackId);

  const laneFor = (trackId: string, target: LaneTarget): AutomationLane => {
    const lanes = (trackRow(trackId)?.automationLanes ?? []) as AutomationLane[];
    return lanes.find((lane) => lane.target && targetKey(lane.target) === targetKey(target)) ?? newLane(trackId, target, lanes.length);
  };

  const finish = async (key: string, endMillis: number) => {
    const open = active.get(key);
    if (!open) return;
    active.delete(key);
    showWritten(key, null);
    await open.send.settled();
    if (open.pass.lastValue !== null) {
      const lane = open.pass.laneUntil(endMillis, { touch: open.kind === "touch" });
      await context.act(lanePlace(lane.id), () => api.setLane(lane));
    }
    await open.gesture.end();
  };

  /** The sink of one control: writes its lane during a pass, else gives the values to `plain`. */
  const sink = (trackId: string, target: LaneTarget, plain: ControlSink, resting?: () => number, options: SinkOptions = {}): ControlSink => {
    const key = `${trackId} ${targetKey(target)}`;
    const writing = () => {
      const row = trackRow(trackId);
      const kind = passKindOf(String(row?.automationMode ?? "read"), target.valueKind);
      return kind && playhead.playing && store.transport.peek()?.automationSuspended !== true ? kind : null;
    };
    const start = (kind: PassKind): ActivePass => {
      const row = trackRow(trackId);
      const at = playheadMillis();
      const pass = new WritePass(
        laneFor(trackId, target),
        String(row?.timeBase ?? "linear"),
        store.tempoMap.peek(),
        kind === "write" ? Math.min(playStartMillis, at) : at,
        resting?.(),
      );
      const open: ActivePass = {
        pass,
        kind,
        gesture: context.history.beginGesture("Write automation", [trackId]),
        send: latestSender(({ lane, value }) => context.act(lanePlace(lane.id), () => api.setLaneDuringWrite(lane, value))),
        held: true,
      };
      active.set(key, open);
      return open;
    };
    return {
      begin: () => {
        const open = active.get(key);
        if (open) open.held = true;
        else {
          const kind = writing();
          if (kind) start(kind);
          else plain.begin();
        }
      },
      set: (value) => {
        const open = active.get(key);
        if (!open) return plain.set(value);
        open.pass.write(playheadMillis(), value);
        showWritten(key, value);
        // A plug-in's own editor already holds its value: the lane goes out when the pass ends.
        if (options.holdsItsValue) return Promise.resolve();
        return open.send({ lane: open.pass.laneUntil(), value });
      },
      nudge: (value) => plain.nudge(value),
      end: async () => {
        const open = active.get(key);
        if (!open) return plain.end();
        open.held = false;
        if (open.kind === "touch") await finish(key, playheadMillis());
      },
    };
  };

  /** The value a running pass gives a control, or null outside a pass. */
  const writtenValue = (trackId: string, target: LaneTarget): number | null => written.value[`${trackId} ${targetKey(target)}`] ?? null;

  return { sink, writtenValue };
}

export type WritePasses = ReturnType<typeof writePasses>;

const pagePasses = new WeakMap<AppContext, WritePasses>();

/** The page's one set of write passes: the mixer's strips and send rows share it. */
export function writePassesOf(context: AppContext): WritePasses {
  let passes = pagePasses.get(context);
  if (!passes) pagePasses.set(context, (passes = writePasses(context)));
  return passes;
}
