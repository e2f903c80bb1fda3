import type { Call, NoParams } from "../methods";

/** A send as a session document keeps it; what is left out takes the native default. */
export interface SendCreateParams {
  sendId?: string;
  sourceTrackId?: string;
  destinationTrackId?: string;
  slotIndex?: number;
  levelDb?: number;
  preFader?: boolean;
  pan?: number;
  followMainPan?: boolean;
  channelPans?: number[];
}

export interface SendsMethods {
  "sends.getAll": { params: NoParams; result: unknown[] };
  "sends.create": { params: SendCreateParams; result: unknown };
  "sends.setBypass": { params: { sendId: string; bypassed: boolean }; result: unknown };
}

/** Sends from a track to a bus. */
export function sendsFamily(call: Call) {
  return {
    getAll: () => call("sends.getAll"),
    create: (params: SendCreateParams) => call("sends.create", params),
    setBypass: (sendId: string, bypassed: boolean) => call("sends.setBypass", { sendId, bypassed }),
  };
}
