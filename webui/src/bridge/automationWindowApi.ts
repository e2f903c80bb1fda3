import type { BridgeClient } from "./client";
import { isObject } from "./errors";

/** What the automation window shows, as the main page hands it over. */
export interface AutomationWindowState {
  title: string;
  lanes: { id: string; name: string }[];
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
  return { title: typeof data.title === "string" && data.title ? data.title.slice(0, 200) : "Automation", lanes };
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
