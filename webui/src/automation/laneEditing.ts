import { signal } from "@preact/signals";
import type { AutomationLane } from "../bridge/families/automation";
import type { ArrangeState } from "../arrange/arrangeState";
import { rowIndexAt, rowTop, xToMs } from "../arrange/geometry";
import { snapTicks } from "../arrange/snap";
import { laneEdits } from "./laneEdits";
import {
  movedPoints, onLine, pointNear, pointsInBox, sortedPoints, timeOf, valueAtY, xOfTime, type LaneFrame,
} from "./laneGeometry";
import { formatLaneValue, pointAt } from "./targets";

/** The selected points of one lane, by their index in time order. */
export interface PointSelection {
  laneId: string;
  indices: ReadonlySet<number>;
}

type Press =
  | { kind: "points"; lane: AutomationLane; frame: LaneFrame; x0: number; y0: number; indices: number[]; axis: "both" | "time" | "value" | null; drag: ReturnType<ReturnType<typeof laneEdits>["drag"]> | null }
  | { kind: "band"; lane: AutomationLane; frame: LaneFrame; box: { x0: number; y0: number; x1: number; y1: number } };

/** Point editing on the lane rows of the timeline: a click on the line adds a point
    (snapped by the grid), a drag moves points (Shift locks the axis the drag starts along),
    a double-click removes one, a band selects, Delete removes the selection and
    Shift+arrows nudge it. While a point moves its value shows in its units. */
export function createLaneEditing(state: ArrangeState) {
  const { context } = state;
  const edits = laneEdits(context);
  const selection = signal<PointSelection | null>(null);
  /** A drag's picture: the lane as it would be, the value under the hand, the band. */
  const preview = signal<{
    lane: AutomationLane;
    label: string | null;
    at: { x: number; y: number } | null;
    /** While points move: the lane they move on, and their first and last index there. */
    still?: { lane: AutomationLane; from: number; to: number };
  } | null>(null);
  const band = signal<{ x0: number; y0: number; x1: number; y1: number } | null>(null);
  let press: Press | null = null;

  const laneOfRow = (index: number): { lane: AutomationLane; frame: LaneFrame } | null => {
    const row = state.rows.peek()[index];
    if (!row?.lane?.laneId) return null;
    const track = state.trackRows.peek().find((t) => t.id === row.lane!.trackId);
    const lane = track?.automationLanes.find((l) => String(l.id) === row.lane!.laneId) as AutomationLane | undefined;
    if (!track || !lane) return null;
    const view = state.view.peek();
    return { lane, frame: { map: context.store.tempoMap.peek(), view, timeBase: track.timeBase, top: rowTop(view, index), height: view.laneHeight } };
  };

  const selectedOf = (lane: AutomationLane) => (selection.peek()?.laneId === lane.id ? [...selection.peek()!.indices] : []);
  const snappedTime = (frame: LaneFrame, x: number) => {
    const ticks = snapTicks(frame.map, frame.map.millisToTicks(Math.max(0, xToMs(frame.view, x))), state.snap.peek());
    return { ticks, millis: frame.map.ticksToMillis(ticks) };
  };

  return {
    selection,
    preview,
    band,
    /** Whether row `index` is a lane row the pointer edits. */
    isLaneRow: (index: number) => Boolean(state.rows.peek()[index]?.lane),

    down(x: number, y: number, shift: boolean): boolean {
      const index = rowIndexAt(state.view.peek(), y, state.rows.peek().length);
      const found = laneOfRow(index);
      if (!state.rows.peek()[index]?.lane) return false;
      if (!found) return true;
      const { lane, frame } = found;
      const hit = pointNear(lane, frame, x, y);
      if (hit !== null) {
        const current = new Set(selectedOf(lane));
        if (shift) current.has(hit) ? current.delete(hit) : current.add(hit);
        else if (!current.has(hit)) current.clear(), current.add(hit);
        selection.value = { laneId: lane.id, indices: current };
        press = { kind: "points", lane, frame, x0: x, y0: y, indices: [...current], axis: shift ? null : "both", drag: null };
        return true;
      }
      if (onLine(lane, frame, x, y)) {
        // A new point on the line, snapped in time, then dragged like any other.
        const at = snappedTime(frame, x);
        const point = pointAt(frame.timeBase, at.millis, at.ticks, valueAtY(frame, lane, y));
        const next = { ...lane, points: [...lane.points.filter((p) => timeOf(p) !== timeOf(point)), point] };
        const index = sortedPoints(next).findIndex((p) => p === point);
        selection.value = { laneId: lane.id, indices: new Set([index]) };
        const drag = edits.drag(lane, "Add point");
        drag.move(next);
        press = { kind: "points", lane: next, frame, x0: x, y0: y, indices: [index], axis: "both", drag };
        preview.value = { lane: next, label: formatLaneValue(lane.target, point.value), at: { x, y } };
        return true;
      }
      selection.value = null;
      press = { kind: "band", lane, frame, box: { x0: x, y0: y, x1: x, y1: y } };
      return true;
    },

    move(x: number, y: number, shift: boolean): boolean {
      const p = press;
      if (!p) return false;
      if (p.kind === "band") {
        p.box = { ...p.box, x1: x, y1: y };
        band.value = p.box;
        const indices = pointsInBox(p.lane, p.frame, p.box);
        selection.value = { laneId: p.lane.id, indices: new Set(indices) };
        return true;
      }
      if (!p.drag && Math.hypot(x - p.x0, y - p.y0) < 3) return true;
      p.drag ??= edits.drag(p.lane, p.indices.length > 1 ? "Move points" : "Move point");
      // Shift locks the axis the drag went along first.
      if (shift && p.axis === null) p.axis = Math.abs(x - p.x0) >= Math.abs(y - p.y0) ? "time" : "value";
      const axis = shift ? p.axis ?? "both" : "both";
      const first = sortedPoints(p.lane)[p.indices[0]];
      const target = snappedTime(p.frame, xOfTime(p.frame, timeOf(first)) + (x - p.x0));
      const dTime = axis === "value" ? 0 : (p.frame.timeBase === "musical" ? target.ticks : target.millis) - timeOf(first);
      const dHeight = axis === "time" ? 0 : -(y - p.y0) / Math.max(1, p.frame.height - 12);
      const moved = { ...p.lane, points: movedPoints(p.lane, p.indices, dTime, dHeight) };
      p.drag.move(moved);
      const shown = sortedPoints(moved)[p.indices[0]];
      preview.value = {
        lane: moved,
        label: shown ? formatLaneValue(p.lane.target, shown.value) : null,
        at: { x, y },
        still: { lane: p.lane, from: Math.min(...p.indices), to: Math.max(...p.indices) },
      };
      return true;
    },

    async up(): Promise<boolean> {
      const p = press;
      press = null;
      band.value = null;
      if (!p) return false;
      if (p.kind === "points" && p.drag) await p.drag.end();
      preview.value = null;
      return true;
    },

    /** Double-click: the point under the pointer goes. */
    removeAt(x: number, y: number): boolean {
      const index = rowIndexAt(state.view.peek(), y, state.rows.peek().length);
      const found = laneOfRow(index);
      if (!found) return Boolean(state.rows.peek()[index]?.lane);
      const hit = pointNear(found.lane, found.frame, x, y);
      if (hit === null) return true;
      const points = sortedPoints(found.lane).filter((_, i) => i !== hit);
      selection.value = null;
      void edits.store({ ...found.lane, points }, "Delete point");
      return true;
    },

    /** Delete with points selected: they go. False when none are. */
    deleteSelected(): boolean {
      const lane = selectedLane();
      if (!lane) return false;
      const gone = selection.peek()!.indices;
      selection.value = null;
      void edits.store({ ...lane, points: sortedPoints(lane).filter((_, i) => !gone.has(i)) }, gone.size > 1 ? "Delete points" : "Delete point");
      return true;
    },

    /** Shift+arrows: the selected points a grid step earlier or later, or 1% up or down. */
    nudge(key: string): boolean {
      const lane = selectedLane();
      if (!lane) return false;
      const row = state.trackRows.peek().find((t) => t.id === lane.trackId);
      const map = context.store.tempoMap.peek();
      const step = Math.max(1, snapTicks(map, map.ticksPerBeat, state.snap.peek()) || map.ticksPerBeat / 4);
      const dTicks = key === "ArrowRight" ? step : key === "ArrowLeft" ? -step : 0;
      const dTime = row?.timeBase === "musical" ? dTicks : map.ticksToMillis(Math.abs(dTicks)) * Math.sign(dTicks);
      const dHeight = key === "ArrowUp" ? 0.01 : key === "ArrowDown" ? -0.01 : 0;
      const indices = [...selection.peek()!.indices];
      void context.edit(`lane:${lane.id}`, "Nudge points", [lane.trackId], () => context.bridge.call("automation.setLane", { lane: { ...lane, points: movedPoints(lane, indices, dTime, dHeight) } }), {
        coalesceKey: `nudge ${lane.id}`,
      });
      return true;
    },

    clearSelection: () => void (selection.value = null),
  };

  function selectedLane(): AutomationLane | null {
    const chosen = selection.peek();
    if (!chosen || chosen.indices.size === 0) return null;
    for (const track of state.trackRows.peek()) {
      const lane = track.automationLanes.find((l) => String(l.id) === chosen.laneId);
      if (lane) return lane as unknown as AutomationLane;
    }
    return null;
  }
}

export type LaneEditing = ReturnType<typeof createLaneEditing>;
