import type { BridgeClient } from "./client";
import { isObject } from "./errors";
import type { LaneTarget } from "./families/automation";

/** The lane the automation window edits: its target (for units and range), whether it is
    bypassed, and its points in time order as seconds on the transport (at most
    `MAX_LISTED_POINTS` of them; `total` counts them all). */
export interface EditedLane {
  id: string;
  name: string;
  target: LaneTarget;
  bypassed: boolean;
  total: number;
  points: { seconds: number; value: number }[];
}

/** What the automation window shows, as the main page hands it over: every lane by name,
    and the one chosen for editing. */
export interface AutomationWindowState {
  title: string;
  lanes: { id: string; name: string }[];
  editing?: EditedLane;
}

/** The most points the window lists of one lane. */
export const MAX_LISTED_POINTS = 500;

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

function parseEditedLane(data: unknown): EditedLane | undefined {
  if (!isObject(data) || typeof data.id !== "string" || !isObject(data.target) || !Array.isArray(data.points)) return undefined;
  const t = data.target;
  if (typeof t.type !== "string" || typeof t.parameterId !== "string" || !finite(t.minValue) || !finite(t.maxValue)) return undefined;
  const target: LaneTarget = {
    type: t.type as LaneTarget["type"],
    parameterId: t.parameterId,
    valueKind: t.valueKind === "boolean" ? "boolean" : "continuous",
    minValue: t.minValue,
    maxValue: Math.max(t.minValue, t.maxValue),
    defaultValue: finite(t.defaultValue) ? t.defaultValue : t.minValue,
    ...(typeof t.channelIndex === "number" ? { channelIndex: t.channelIndex } : {}),
  };
  const points = data.points
    .slice(0, MAX_LISTED_POINTS)
    .filter((p): p is { seconds: number; value: number } => isObject(p) && finite(p.seconds) && finite(p.value))
    .map((p) => ({ seconds: p.seconds, value: p.value }));
  return {
    id: data.id,
    name: typeof data.name === "string" ? data.name.slice(0, 200) : "",
    target,
    bypassed: data.bypassed === true,
    total: finite(data.total) ? data.total : points.length,
    points,
  };
}

/** What the main page hears of the automation window ("automationWindowEvent"). */
export type AutomationWindowEvent =
  | { kind: "action"; action: Record<string, unknown> }
  | { kind: "key"; key: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean } }
  | { kind: "closed" };

/** An "automationWindowEvent" push, or null when it is not one of its three kinds. */
export function parseAutomationWindowEvent(data: unknown): AutomationWindowEvent | null {
  if (!isObject(data)) return null;
  if (data.kind === "closed") return { kind: "closed" };
  if (data.kind === "action") return isObject(data.action) ? { kind: "action", action: data.action } : null;
  if (data.kind === "key") {
    const key = data.key;
    if (!isObject(key) || typeof key.key !== "string") return null;
    return { kind: "key", key: { key: key.key, ctrlKey: key.ctrlKey === true, metaKey: key.metaKey === true, altKey: key.altKey === true, shiftKey: key.shiftKey === true } };
  }
  return null;
}

/** An "automationWindowState" push or "getState" reply, or null when it is no object. */
export function parseAutomationWindowState(data: unknown): AutomationWindowState | null {
  if (isObject(data) && "state" in data && Object.keys(data).length === 1) data = data.state;
  if (!isObject(data)) return null;
  const lanes = Array.isArray(data.lanes)
    ? data.lanes.filter(isObject).slice(0, 1000).map((l) => ({ id: String(l.id ?? ""), name: typeof l.name === "string" ? l.name : "" }))
    : [];
  const editing = parseEditedLane(data.editing);
  return { title: typeof data.title === "string" && data.title ? data.title.slice(0, 200) : "Automation", lanes, ...(editing ? { editing } : {}) };
}

/** The main page's calls. */
export function automationWindowApi(bridge: BridgeClient) {
  return {
    open: () => bridge.call<unknown>("automationWindow.open", {}),
    close: () => bridge.call<unknown>("automationWindow.close", {}),
    getState: () => bridge.call<unknown>("automationWindow.getState", {}),
    setState: (state: AutomationWindowState) => bridge.call<unknown>("automationWindow.setState", { state }),
  };
}

/** The automation window page's calls. */
export function automationWindowPageApi(bridge: BridgeClient) {
  const call = (method: string, params: Record<string, unknown> = {}) => bridge.call<unknown>(method, params);
  return {
    getState: () => call("automationWindowPage.getState"),
    ready: () => call("automationWindowPage.ready"),
    close: () => call("automationWindowPage.close"),
    beginDrag: () => call("automationWindowPage.beginDrag"),
    focus: () => call("automationWindowPage.focus"),
    setContentSize: (width: number, height: number) => call("automationWindowPage.setContentSize", { width, height }),
    action: (action: Record<string, unknown>) => call("automationWindowPage.action", { action }),
    forwardKey: (key: unknown) => call("automationWindowPage.forwardKey", { key }),
  };
}
