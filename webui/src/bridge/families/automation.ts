import type { Call } from "../methods";

export type LaneTargetType = "TRACK" | "SEND" | "INSERT";

/** The control a lane drives. The native side reads type, parameterId, sendId, insertId,
    channelIndex and valueKind; the range is the page's, kept with the lane. */
export interface LaneTarget {
  type: LaneTargetType;
  parameterId: string;
  sendId?: string;
  insertId?: string;
  channelIndex?: number;
  valueKind: "continuous" | "boolean";
  minValue: number;
  maxValue: number;
  defaultValue: number;
  /** An insert parameter's name, kept with the lane for its header. */
  parameterName?: string;
}

/** A point at {"millis"} on a linear track (audio, bus, master) or {"ticks"} on a musical one. */
export interface LanePoint {
  position: { millis: number } | { ticks: number };
  value: number;
}

/** A lane as the page owns it; the native store keeps it whole, layout keys included. */
export interface AutomationLane {
  id: string;
  trackId: string;
  target: LaneTarget;
  points: LanePoint[];
  bypassed: boolean;
  visible?: boolean;
  laneHeight?: number;
  laneOrder?: number;
}

export interface AutomationMethods {
  "automation.getLanes": { params: { trackId: string }; result: AutomationLane[] };
  /** Replies the owning track's JSON. Over the inline budget it goes as a request file. */
  "automation.setLane": { params: { lane: AutomationLane }; result: unknown };
  "automation.setLaneDuringWrite": { params: { lane: AutomationLane; previewValue?: number }; result: { applied: boolean } };
  "automation.deleteLane": { params: { laneId: string }; result: boolean };
  "automation.setBypass": { params: { laneId: string; bypassed: boolean }; result: unknown };
  "automation.setSuspended": { params: { suspended: boolean }; result: boolean };
}

/** The "automation." family: the page's lanes, stored and applied by the native side. */
export function automationFamily(call: Call) {
  return {
    getLanes: (trackId: string) => call("automation.getLanes", { trackId }),
    setLane: (lane: AutomationLane) => call("automation.setLane", { lane }),
    setLaneDuringWrite: (lane: AutomationLane, previewValue?: number) =>
      call("automation.setLaneDuringWrite", previewValue === undefined ? { lane } : { lane, previewValue }),
    deleteLane: (laneId: string) => call("automation.deleteLane", { laneId }),
    setBypass: (laneId: string, bypassed: boolean) => call("automation.setBypass", { laneId, bypassed }),
    setSuspended: (suspended: boolean) => call("automation.setSuspended", { suspended }),
  };
}
