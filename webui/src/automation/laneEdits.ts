import type { AppContext } from "../app/context";
import type { AutomationLane, LanePoint } from "../bridge/families/automation";
import { BridgeError } from "../bridge/errors";
import { latestSender } from "../mixer/latestSender";
import { sortedPoints } from "./laneGeometry";
import type { Gesture } from "../state/undoHistory";

/** The most points a lane keeps; a longer lane is refused whole. */
export const MAX_LANE_POINTS = 100_000;

export const lanePlace = (laneId: string) => `lane:${laneId}`;

/** A point's time on either time base, for ordering. */
export const pointTime = (point: LanePoint): number => ("millis" in point.position ? point.position.millis : point.position.ticks);

/** The lane edits of the page. Every edit stores the whole lane ("automation.setLane",
    through a request file when it is large) as one undo step of its track; a drag of
    points is one step from press to release. Refusals show on the lane's header. */
export function laneEdits(context: AppContext) {
  const api = context.api.automation;
  const checked = (lane: AutomationLane): AutomationLane => {
    if (lane.points.length > MAX_LANE_POINTS)
      throw new BridgeError("VALIDATION", `A lane holds at most ${MAX_LANE_POINTS.toLocaleString("en-GB")} points; nothing was changed.`);
    return { ...lane, points: sortedPoints(lane) as LanePoint[] };
  };
  const edit = (lane: AutomationLane, label: string, action: () => Promise<unknown>) =>
    context.edit(lanePlace(lane.id), label, [lane.trackId], action);

  return {
    store: (lane: AutomationLane, label: string) => edit(lane, label, () => api.setLane(checked(lane))),
    add: (lane: AutomationLane, label = "Add lane") => context.edit(`lanes:${lane.trackId}`, label, [lane.trackId], () => api.setLane(checked(lane))),
    remove: (lane: AutomationLane) => edit(lane, "Delete lane", () => api.deleteLane(lane.id)),
    setBypass: (lane: AutomationLane, bypassed: boolean) =>
      edit(lane, bypassed ? "Bypass lane" : "Resume lane", () => api.setLane(checked({ ...lane, bypassed }))),
    /** A drag of points: the lane goes out as it changes (the latest while one request
        runs) and the whole drag is one step. The track each store answers is left unread
        (the step's own read-back at the end gives the page the track); a refusal still
        shows. */
    drag: (lane: AutomationLane, label: string) => {
      const gesture: Gesture = context.history.beginGesture(label, [lane.trackId]);
      const store = (next: AutomationLane) => context.bridge.callLeavingReferencesUnread("automation.setLane", { lane: checked(next) });
      const send = latestSender((next: AutomationLane) => context.act(lanePlace(lane.id), () => store(next)));
      return {
        move: (next: AutomationLane) => void send(next),
        end: async () => {
          await send.settled();
          await gesture.end();
        },
      };
    },
  };
}

export type LaneEdits = ReturnType<typeof laneEdits>;
