import type { AppContext } from "../app/context";
import type { ScopePart } from "../state/sessionScope";
import type { Gesture } from "../state/undoHistory";
import { latestSender } from "./latestSender";

/** Where a continuous control's values go while a hand moves it: `begin` at the press,
    `set` for each value, `end` at the release. A fader, a pan or a send level. */
export interface ControlSink {
  begin: () => void;
  set: (value: number) => Promise<unknown>;
  /** A step by key: nudges of one control within a second are one undo step. */
  nudge: (value: number) => Promise<unknown>;
  end: () => Promise<void>;
}

/** A control whose values are sent as they come (the latest one while a request runs)
    and whose movement from press to release is one undo step named `label`. A value set
    without a press (a double-click, a typed value) is a step of its own. Refusals show
    under `where`. */
export function stepSink(context: AppContext, where: string, label: string, parts: readonly ScopePart[], send: (value: number) => Promise<unknown>): ControlSink {
  const sender = latestSender((value: number) => context.act(where, () => send(value)));
  let gesture: Gesture | null = null;
  return {
    begin: () => {
      gesture ??= context.history.beginGesture(label, parts);
    },
    set: (value) => (gesture ? sender(value) : context.edit(where, label, parts, () => send(value))),
    nudge: (value) => context.edit(where, label, parts, () => send(value), { coalesceKey: `${where} ${label}` }),
    end: async () => {
      const open = gesture;
      gesture = null;
      if (!open) return;
      await sender.settled();
      await open.end();
    },
  };
}
