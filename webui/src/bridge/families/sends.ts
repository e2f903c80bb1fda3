import type { Call, NoParams } from "../methods";

/** A send as the native side reports it ("sends.getAll", every send edit). Track ids are
    numbers there; the page compares them as text. */
export interface SendJson {
  id: string;
  sourceTrackId: number | string;
  destinationTrackId: number | string;
  slotIndex: number;
  levelDb: number;
  pan: number;
  channelPans: number[];
  bypassed: boolean;
  preFader: boolean;
  followMainPan: boolean;
}

/** A send to create; what is left out takes the native default (a session document's send
    may leave out anything but its tracks). */
export interface SendCreateParams {
  /** The page's id; the native side makes one when it is left out. */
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

/** A send the page adds from a strip: its two tracks are always named. */
export type NewSend = SendCreateParams & { sourceTrackId: string; destinationTrackId: string };

export interface SendsMethods {
  "sends.getAll": { params: NoParams; result: SendJson[] };
  "sends.create": { params: SendCreateParams; result: SendJson };
  "sends.delete": { params: { sendId: string }; result: { success: boolean; sendId: string } };
  "sends.setLevel": { params: { sendId: string; levelDb: number }; result: SendJson };
  "sends.setBypass": { params: { sendId: string; bypassed: boolean }; result: SendJson };
  /** `channelIndex` -1 pans the first channel. */
  "sends.setPan": { params: { sendId: string; channelIndex: number; pan: number }; result: SendJson };
  "sends.setChannelPans": { params: { sendId: string; channelPans: number[] }; result: SendJson };
  "sends.setPreFader": { params: { sendId: string; preFader: boolean }; result: SendJson };
  "sends.setFollowMainPan": { params: { sendId: string; followMainPan: boolean }; result: SendJson };
  "sends.move": { params: { sendId: string; newSlotIndex: number }; result: SendJson };
  "sends.transfer": { params: { sendId: string; newSourceTrackId: string; newSlotIndex: number }; result: SendJson };
}

/** Aux sends from tracks and buses into buses. */
export function sendsFamily(call: Call) {
  return {
    getAll: () => call("sends.getAll"),
    create: (send: SendCreateParams) => call("sends.create", send),
    delete: (sendId: string) => call("sends.delete", { sendId }),
    setLevel: (sendId: string, levelDb: number) => call("sends.setLevel", { sendId, levelDb }),
    setBypass: (sendId: string, bypassed: boolean) => call("sends.setBypass", { sendId, bypassed }),
    setPan: (sendId: string, channelIndex: number, pan: number) => call("sends.setPan", { sendId, channelIndex, pan }),
    setChannelPans: (sendId: string, channelPans: number[]) => call("sends.setChannelPans", { sendId, channelPans }),
    setPreFader: (sendId: string, preFader: boolean) => call("sends.setPreFader", { sendId, preFader }),
    setFollowMainPan: (sendId: string, followMainPan: boolean) => call("sends.setFollowMainPan", { sendId, followMainPan }),
    move: (sendId: string, newSlotIndex: number) => call("sends.move", { sendId, newSlotIndex }),
    transfer: (sendId: string, newSourceTrackId: string, newSlotIndex: number) => call("sends.transfer", { sendId, newSourceTrackId, newSlotIndex }),
  };
}
