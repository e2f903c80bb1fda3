import { effect, signal } from "@preact/signals";
import type { AppContext } from "../app/context";
import { automationWindowApi, MAX_LISTED_POINTS, parseAutomationWindowEvent, type AutomationWindowState } from "../bridge/automationWindowApi";
import type { AutomationLane, LanePoint } from "../bridge/families/automation";
import { isObject } from "../bridge/errors";
import { shortcutFor } from "../keyboard";
import { insertsOf } from "../mixer/inserts/insertsState";
import type { TempoMap } from "../time/timeline";
import { laneEdits } from "./laneEdits";
import { sortedPoints } from "./laneGeometry";
import { pointAt, targetLabelOf } from "./targets";

interface TrackOfLanes {
  id: string;
  name: string;
  timeBase: string;
  channelCount: number;
  lanes: AutomationLane[];
}

function tracksOfLanes(tracks: readonly unknown[]): TrackOfLanes[] {
  return tracks.filter(isObject).map((track) => ({
    id: String(track.id ?? ""),
    name: String(track.name ?? ""),
    timeBase: String(track.timeBase ?? "linear"),
    channelCount: Number(track.channelCount ?? 2),
    lanes: Array.isArray(track.automationLanes) ? (track.automationLanes as AutomationLane[]) : [],
  }));
}

/** A point's place on the transport in seconds, on either time base. */
const secondsOf = (point: LanePoint, tempo: TempoMap) => ("millis" in point.position ? point.position.millis : tempo.ticksToMillis(point.position.ticks)) / 1000;

/** What the automation window shows: every lane of the session, named "<track>: <target>",
    and the lane chosen for editing with its points in seconds. */
export function automationWindowStateOf(
  tracks: readonly unknown[],
  sends: Parameters<typeof targetLabelOf>[1],
  editingId: string | null = null,
  tempo: TempoMap | null = null,
  pluginNameOf: (insertId: string) => string | undefined = () => undefined,
): AutomationWindowState {
  const rows = tracksOfLanes(tracks);
  const nameOf = (id: string) => rows.find((t) => t.id === id)?.name ?? "";
  const named = rows.flatMap((track) =>
    track.lanes.map((lane) => ({ lane, name: `${track.name}: ${targetLabelOf(lane.target, sends, nameOf, track.channelCount, pluginNameOf)}` })),
  );
  const state: AutomationWindowState = { title: "Automation", lanes: named.map(({ lane, name }) => ({ id: String(lane.id), name })) };
  const chosen = named.find(({ lane }) => String(lane.id) === editingId);
  if (chosen && tempo) {
    const points = sortedPoints(chosen.lane);
    state.editing = {
      id: String(chosen.lane.id),
      name: chosen.name,
      target: chosen.lane.target,
      bypassed: chosen.lane.bypassed === true,
      total: points.length,
      points: points.slice(0, MAX_LISTED_POINTS).map((point) => ({ seconds: secondsOf(point, tempo), value: point.value })),
    };
  }
  return state;
}

/** What the window's page asks for. Points are named by their place in time order and the
    time the window showed for them, so an edit never lands on a point that moved since. */
export type WindowAction =
  | { type: "select"; laneId: string | null }
  | { type: "addPoint"; laneId: string; seconds: number; value: number }
  | { type: "setPoint"; laneId: string; index: number; at: number; seconds: number; value: number }
  | { type: "deletePoint"; laneId: string; index: number; at: number }
  | { type: "setBypass"; laneId: string; bypassed: boolean }
  | { type: "deleteLane"; laneId: string };

/** The longest time a point may be placed at: a day. */
const MAX_SECONDS = 24 * 60 * 60;

/** An action of the window, or null when it is not one (the window's page is another page:
    what it sends is checked like any input). */
export function windowActionOf(data: Record<string, unknown>): WindowAction | null {
  const laneId = typeof data.laneId === "string" && data.laneId.length <= 200 ? data.laneId : null;
  const time = (value: unknown) => (typeof value === "number" && Number.isFinite(value) && value >= 0 && value <= MAX_SECONDS ? value : null);
  const number = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : null);
  const index = (value: unknown) => (Number.isInteger(value) && (value as number) >= 0 ? (value as number) : null);
  switch (data.type) {
    case "select":
      return data.laneId === null || laneId !== null ? { type: "select", laneId } : null;
    case "addPoint": {
      const seconds = time(data.seconds), value = number(data.value);
      return laneId !== null && seconds !== null && value !== null ? { type: "addPoint", laneId, seconds, value } : null;
    }
    case "setPoint": {
      const i = index(data.index), at = time(data.at), seconds = time(data.seconds), value = number(data.value);
      return laneId !== null && i !== null && at !== null && seconds !== null && value !== null ? { type: "setPoint", laneId, index: i, at, seconds, value } : null;
    }
    case "deletePoint": {
      const i = index(data.index), at = time(data.at);
      return laneId !== null && i !== null && at !== null ? { type: "deletePoint", laneId, index: i, at } : null;
    }
    case "setBypass":
      return laneId !== null && typeof data.bypassed === "boolean" ? { type: "setBypass", laneId, bypassed: data.bypassed } : null;
    case "deleteLane":
      return laneId !== null ? { type: "deleteLane", laneId } : null;
    default:
      return null;
  }
}

/** The lane after a point edit of the window, or null when the edit no longer fits the lane
    (the point is not where the window showed it). Values are kept inside the target's range;
    a switch is off or on. */
export function laneAfterPointEdit(lane: AutomationLane, action: WindowAction, timeBase: string, tempo: TempoMap): AutomationLane | null {
  const { target } = lane;
  const valueOf = (value: number) => {
    const kept = Math.min(target.maxValue, Math.max(target.minValue, value));
    return target.valueKind === "boolean" ? (kept >= 0.5 ? 1 : 0) : kept;
  };
  const pointOf = (seconds: number, value: number) => pointAt(timeBase, seconds * 1000, tempo.millisToTicks(seconds * 1000), valueOf(value));
  const points = sortedPoints(lane);
  const named = (index: number, at: number) => index < points.length && Math.abs(secondsOf(points[index], tempo) - at) < 0.0005;
  switch (action.type) {
    case "addPoint":
      return { ...lane, points: [...points, pointOf(action.seconds, action.value)] };
    case "setPoint":
      if (!named(action.index, action.at)) return null;
      return { ...lane, points: points.map((point, i) => (i === action.index ? pointOf(action.seconds, action.value) : point)) };
    case "deletePoint":
      if (!named(action.index, action.at)) return null;
      return { ...lane, points: points.filter((_, i) => i !== action.index) };
    default:
      return null;
  }
}

const LABELS: Record<string, string> = { addPoint: "Add point", setPoint: "Move point", deletePoint: "Delete point" };

/** The main page's end of the automation window: View > Automation Window sends the state and
    opens it, the state follows the session while it is open, its forwarded keys run this
    page's shortcuts, and its actions edit the lanes here, each one undo step as in the
    arrange view. */
export function installAutomationWindow(context: AppContext) {
  const api = automationWindowApi(context.bridge);
  const isOpen = signal(false);
  /** The lane the window edits. */
  const editing = signal<string | null>(null);
  const edits = laneEdits(context);

  const pluginNameOf = (insertId: string) => insertsOf(context)?.byId.value.get(insertId)?.pluginName;
  const state = () => automationWindowStateOf(context.store.tracks.value, context.store.sends.value, editing.value, context.store.tempoMap.value, pluginNameOf);
  let sent = "";
  const send = (next: AutomationWindowState) => {
    const text = JSON.stringify(next);
    if (text === sent) return;
    sent = text;
    void api.setState(next).catch(() => (sent = ""));
  };

  const open = () =>
    context.act("automation", async () => {
      sent = "";
      send(state());
      const reply = await api.open();
      isOpen.value = isObject(reply) && reply.opened === true;
      if (!isOpen.value) throw new Error("The Automation window could not be opened.");
    });

  const laneOf = (laneId: string) => {
    for (const track of tracksOfLanes(context.store.tracks.peek())) {
      const lane = track.lanes.find((l) => String(l.id) === laneId);
      if (lane) return { lane, track };
    }
    return null;
  };

  const act = (action: WindowAction) => {
    if (action.type === "select") {
      editing.value = action.laneId !== null && laneOf(action.laneId) ? action.laneId : null;
      return;
    }
    const found = laneOf(action.laneId);
    if (!found) return;
    const { lane, track } = found;
    if (action.type === "setBypass") return void edits.setBypass(lane, action.bypassed);
    if (action.type === "deleteLane") {
      if (editing.peek() === lane.id) editing.value = null;
      return void edits.remove(lane);
    }
    const next = laneAfterPointEdit(lane, action, track.timeBase, context.store.tempoMap.peek());
    if (next) void edits.store(next, LABELS[action.type]);
  };

  const stops = [
    effect(() => {
      const next = state();
      if (isOpen.value) send(next);
    }),
    context.pushes.on("automationWindowEvent", (data) => {
      const event = parseAutomationWindowEvent(data);
      if (!event) return;
      if (event.kind === "closed") {
        isOpen.value = false;
        editing.value = null;
        sent = "";
      } else if (event.kind === "action") {
        const action = windowActionOf(event.action);
        if (action) act(action);
      } else {
        const id = shortcutFor({ ...event.key, target: null });
        if (id) context.commands.run(id);
      }
    }),
    context.commands.registerAll({
      "view.automationWindow": {
        run: () => (isOpen.value ? void api.close().catch(() => {}) : void open()),
        enabled: () => context.screen.value === "daw" && context.connected,
        checked: () => isOpen.value,
      },
    }),
  ];
  return { isOpen, editing, open, dispose: () => stops.forEach((stop) => stop()) };
}
