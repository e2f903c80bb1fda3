import type { Call } from "../methods";

/** The audio devices and rate a session plays on; empty names and a rate of 0 ask for the
    default devices at their own rate. */
export interface SessionAudioChoice {
  inputDeviceId: string;
  outputDeviceId: string;
  sampleRate: number;
}

export interface DeviceOpenResult {
  success: boolean;
  inputDeviceId?: string;
  outputDeviceId?: string;
  sampleRate?: number;
  error?: string;
}

export interface DevicesMethods {
  "devices.prepareSessionAudio": { params: SessionAudioChoice; result: DeviceOpenResult };
}

/** The session's audio devices. */
export function devicesFamily(call: Call) {
  return {
    /** Opens the session's devices at its rate; answers once the open is done. */
    prepareSessionAudio: (audio: SessionAudioChoice) =>
      call("devices.prepareSessionAudio", { inputDeviceId: audio.inputDeviceId, outputDeviceId: audio.outputDeviceId, sampleRate: audio.sampleRate }),
  };
}
