import { signal } from "@preact/signals";
import { useMemo, useRef } from "preact/hooks";
import { capturePointer } from "../arrange/pointer";
import { useCanvas } from "../arrange/useCanvas";
import type { TempoMap } from "../time/timeline";
import type { EditorActions } from "./editorActions";
import type { EditorState } from "./editorState";
import { draggedVelocities, movedControllers, strokeControllers } from "./gestures";
import { contentTicksOf, timelineTicksOf, type MidiController, type MidiNote, type MidiRegion } from "./model";
import {
  inLane,
  laneKey,
  laneName,
  laneRange,
  laneValueAt,
  laneY,
  noteKey,
  regionAt,
  ticksToX,
  xToTicks,
  type LaneKind,
  type RollView,
} from "./rollGeometry";
import { tooltip } from "../ui/Tooltip";

const LANE_HEIGHT = 72;
const BAR_HIT_PX = 5;
const POINT_HIT_PX = 6;

/** The lanes under the notes: velocity always, and the controller lanes the user added. */
export function MidiLanes({ editor, actions }: { editor: EditorState; actions: EditorActions }) {
  return (
    <>
      {editor.lanes.value.map((lane) => (
        <Lane key={laneKey(lane)} editor={editor} actions={actions} lane={lane} />
      ))}
    </>
  );
}

interface LaneScene {
  width: number;
  height: number;
  map: TempoMap;
  view: RollView;
  lane: LaneKind;
  regions: readonly MidiRegion[];
  selected: ReadonlySet<string>;
  selectedPoints: ReadonlySet<string>;
  colours: { background: string; bar: string; selected: string; line: string; centre: string };
}

/** The timeline x of a note or event of a region (loop body). */
const xOf = (map: TempoMap, view: RollView, region: MidiRegion, contentTicks: number) => ticksToX(map, view, timelineTicksOf(region, contentTicks));

function drawLane(ctx: CanvasRenderingContext2D, scene: LaneScene) {
  const { width, height, map, view, lane, colours } = scene;
  ctx.fillStyle = colours.background;
  ctx.fillRect(0, 0, width, height);
  if (lane.kind === "pitchBend") {
    ctx.fillStyle = colours.centre;
    ctx.fillRect(0, Math.round(laneY(lane, 0, height)), width, 1);
  }
  for (const region of scene.regions) {
    if (lane.kind === "velocity") {
      // One path of bars, then one of the selected bars: a lane of 10,000 notes is two fills.
      const bar = (x: number, y: number) => {
        ctx.rect(x - 1, y, 3, height - y);
        ctx.rect(x - 3, y, 7, 2);
      };
      const chosen: number[] = [];
      ctx.fillStyle = colours.bar;
      ctx.beginPath();
      for (const note of region.notes) {
        const x = xOf(map, view, region, note.startTicks);
        if (x < -4 || x > width + 4) continue;
        const y = laneY(lane, note.velocity, height);
        if (scene.selected.size > 0 && scene.selected.has(noteKey(region.id, note.id))) chosen.push(Math.round(x), y);
        else bar(Math.round(x), y);
      }
      ctx.fill();
      ctx.fillStyle = colours.selected;
      ctx.beginPath();
      for (let i = 0; i < chosen.length; i += 2) bar(chosen[i], chosen[i + 1]);
      ctx.fill();
      continue;
    }
    const events = region.controllers.filter((c) => inLane(lane, c));
    ctx.strokeStyle = colours.line;
    ctx.beginPath();
    events.forEach((event, i) => {
      const x = xOf(map, view, region, event.ticks);
      const y = laneY(lane, event.value, height);
      if (i === 0) ctx.moveTo(x, y);
      else ctx.lineTo(x, y);
    });
    ctx.stroke();
    for (const event of events) {
      const x = xOf(map, view, region, event.ticks);
      if (x < -4 || x > width + 4) continue;
      ctx.fillStyle = scene.selectedPoints.has(noteKey(region.id, event.id)) ? colours.selected : colours.bar;
      ctx.fillRect(x - 3, laneY(lane, event.value, height) - 3, 6, 6);
    }
  }
}

type LaneGesture =
  | { kind: "velocity"; region: MidiRegion; notes: MidiNote[]; target: MidiNote }
  | { kind: "stroke"; region: MidiRegion; points: { ticks: number; value: number }[] }
  | { kind: "movePoints"; region: MidiRegion; ids: Set<string>; x0: number; y0: number; dTicks: number; dValue: number }
  | { kind: "erasePoints"; region: MidiRegion; ids: Set<string> };

function Lane({ editor, actions, lane }: { editor: EditorState; actions: EditorActions; lane: LaneKind }) {
  const gesture = useRef<LaneGesture | null>(null);
  const draft = useRef(signal<{ regionId: string; notes?: MidiNote[]; controllers?: MidiController[] } | null>(null)).current;
  const colours = useMemo(() => {
    const style = getComputedStyle(document.documentElement);
    const v = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
    return { background: v("--lane", "#1b1e24"), bar: v("--region", "#4f9cf9"), selected: v("--focus", "#9ecbff"), line: v("--grid-bar", "#3a404d"), centre: v("--grid", "#262a33") };
  }, []);
  const name = laneName(lane);

  const shownRegions = () => {
    const d = draft.value;
    // The roll's gesture shows here too: a dragged note's bar moves with it.
    return editor.shown.value.map((r) => (d && d.regionId === r.id ? { ...r, ...(d.notes ? { notes: d.notes } : {}), ...(d.controllers ? { controllers: d.controllers } : {}) } : r));
  };

  const canvas = useCanvas<LaneScene>((width, height) => ({
    width,
    height,
    map: editor.tempoMap.value,
    view: editor.view.value,
    lane,
    regions: shownRegions(),
    selected: editor.selected.value,
    selectedPoints: editor.selectedControllers.value,
    colours,
  }), drawLane);

  const local = (event: MouseEvent) => {
    const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
    return { x: event.clientX - box.left, y: event.clientY - box.top, height: box.height };
  };
  const regionUnder = (x: number) => {
    const t = xToTicks(editor.tempoMap.value, editor.view.value, x);
    return regionAt(editor.regions.value, t, editor.targetRegionId.value);
  };
  /** The velocity bar nearest x, within a few pixels. */
  const barAt = (x: number) => {
    let best: { region: MidiRegion; note: MidiNote; distance: number } | null = null;
    for (const region of editor.regions.value)
      for (const note of region.notes) {
        const distance = Math.abs(xOf(editor.tempoMap.value, editor.view.value, region, note.startTicks) - x);
        if (distance <= BAR_HIT_PX && (!best || distance < best.distance)) best = { region, note, distance };
      }
    return best;
  };
  const pointAt = (region: MidiRegion, x: number, y: number, height: number) =>
    region.controllers.find(
      (c) => inLane(lane, c) && Math.abs(xOf(editor.tempoMap.value, editor.view.value, region, c.ticks) - x) <= POINT_HIT_PX && Math.abs(laneY(lane, c.value, height) - y) <= POINT_HIT_PX,
    ) ?? null;

  const onPointerDown = (event: PointerEvent) => {
    if (event.button !== 0) return;
    capturePointer(event);
    (event.currentTarget as HTMLElement).focus();
    const { x, y, height } = local(event);
    if (lane.kind === "velocity") {
      const hit = barAt(x);
      if (!hit) return;
      const key = noteKey(hit.region.id, hit.note.id);
      const selectedHere = hit.region.notes.filter((n) => editor.selected.value.has(noteKey(hit.region.id, n.id)));
      const notes = editor.selected.value.has(key) && selectedHere.length > 0 ? selectedHere : [hit.note];
      if (!editor.selected.value.has(key)) editor.selected.value = new Set([key]);
      gesture.current = { kind: "velocity", region: hit.region, notes, target: hit.note };
      draft.value = { regionId: hit.region.id, notes: withNotes(hit.region, draggedVelocities(notes, hit.note, laneValueAt(lane, y, height))) };
      return;
    }
    const region = regionUnder(x);
    if (!region) return;
    editor.targetRegionId.value = region.id;
    const point = pointAt(region, x, y, height);
    const tool = editor.tool.value;
    if (tool === "eraser") {
      gesture.current = { kind: "erasePoints", region, ids: new Set(point ? [point.id] : []) };
      draft.value = { regionId: region.id, controllers: region.controllers.filter((c) => !point || c.id !== point.id) };
    } else if (point && tool === "pointer") {
      const key = noteKey(region.id, point.id);
      if (!editor.selectedControllers.value.has(key)) editor.selectedControllers.value = event.shiftKey ? new Set([...editor.selectedControllers.value, key]) : new Set([key]);
      const ids = new Set(region.controllers.filter((c) => editor.selectedControllers.value.has(noteKey(region.id, c.id))).map((c) => c.id));
      gesture.current = { kind: "movePoints", region, ids, x0: x, y0: y, dTicks: 0, dValue: 0 };
    } else if (tool === "pencil") {
      const ticks = contentTicksOf(region, xToTicks(editor.tempoMap.value, editor.view.value, x));
      gesture.current = { kind: "stroke", region, points: [{ ticks, value: laneValueAt(lane, y, height) }] };
    } else {
      editor.selectedControllers.value = new Set();
    }
  };

  const onPointerMove = (event: PointerEvent) => {
    const g = gesture.current;
    if (!g) return;
    const { x, y, height } = local(event);
    const map = editor.tempoMap.value;
    const view = editor.view.value;
    switch (g.kind) {
      case "velocity":
        draft.value = { regionId: g.region.id, notes: withNotes(g.region, draggedVelocities(g.notes, g.target, laneValueAt(lane, y, height))) };
        return;
      case "stroke": {
        const ticks = contentTicksOf(g.region, xToTicks(map, view, x));
        g.points.push({ ticks, value: laneValueAt(lane, y, height) });
        draft.value = { regionId: g.region.id, controllers: strokeControllers(g.region.controllers, lane, g.points, editor.gridTicks.value, () => "drawing") };
        return;
      }
      case "movePoints": {
        const range = laneRange(lane);
        g.dTicks = xToTicks(map, view, x) - xToTicks(map, view, g.x0);
        g.dValue = laneValueAt(lane, y, height) - laneValueAt(lane, g.y0, height);
        if (editor.step.value !== null) g.dTicks = Math.round(g.dTicks / editor.step.value) * editor.step.value;
        draft.value = { regionId: g.region.id, controllers: movedControllers(g.region.controllers, g.ids, g.dTicks, g.dValue, range) };
        return;
      }
      case "erasePoints": {
        const point = pointAt(g.region, x, y, height);
        if (point) g.ids.add(point.id);
        draft.value = { regionId: g.region.id, controllers: g.region.controllers.filter((c) => !g.ids.has(c.id)) };
        return;
      }
    }
  };

  const onPointerUp = async () => {
    const g = gesture.current;
    gesture.current = null;
    const d = draft.peek();
    try {
      if (!g || !d) return;
      if (g.kind === "velocity" && d.notes) {
        const before = new Map(g.region.notes.map((n) => [n.id, n.velocity]));
        const changed = d.notes.filter((n) => before.has(n.id) && before.get(n.id) !== n.velocity);
        if (changed.length > 0) await actions.change(g.region, changed, "Change velocity");
      } else if (g.kind === "stroke") {
        await actions.setControllers(g.region, strokeControllers(g.region.controllers, lane, g.points, editor.gridTicks.value), `Draw ${name}`);
      } else if (g.kind === "movePoints" && (g.dTicks !== 0 || g.dValue !== 0) && d.controllers) {
        await actions.setControllers(g.region, d.controllers, `Move ${name} points`);
      } else if (g.kind === "erasePoints" && g.ids.size > 0 && d.controllers) {
        await actions.setControllers(g.region, d.controllers, `Delete ${name} points`);
      }
    } finally {
      draft.value = null;
    }
  };

  return (
    <>
      <div class="lane-header">
        <span>{name}</span>
        {lane.kind !== "velocity" && (
          <button type="button" class="small" aria-label={`Remove ${name} lane`} {...tooltip(`Remove the ${name} lane`)} onClick={() => editor.removeLane(lane)}>
            ×
          </button>
        )}
      </div>
      <canvas
        ref={canvas}
        class="midi-lane"
        style={{ height: `${LANE_HEIGHT}px` }}
        tabIndex={0}
        role="application"
        aria-label={`${name} lane`}
        {...tooltip(lane.kind === "velocity" ? "Drag a bar to change its note's velocity" : `Draw ${name} with the pencil; drag points to move them`)}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={() => {
          gesture.current = null;
          draft.value = null;
        }}
      />
    </>
  );
}

function withNotes(region: MidiRegion, changed: readonly MidiNote[]): MidiNote[] {
  const byId = new Map(changed.map((n) => [n.id, n]));
  return region.notes.map((n) => byId.get(n.id) ?? n);
}
