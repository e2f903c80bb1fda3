import type { Call, NoParams } from "../methods";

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

/** One audio device of the current driver type; "isDefault" marks the one in use. */
export interface AudioDeviceEntry {
  id: string;
  name: string;
  isInput: boolean;
  isDefault: boolean;
  channels?: number;
}

export interface MidiDeviceEntry {
  id: string;
  name: string;
  isInput: boolean;
  isEnabled: boolean;
}

export interface DeviceLatency {
  inputLatencyMs: number;
  outputLatencyMs: number;
  bufferMs: number;
  roundTripMs: number;
  sampleRate: number;
  bufferSize: number;
}

export interface DriverSettings {
  driverTypes: string[];
  currentDriverType: string;
  supportsNoInput: boolean;
  asioDrivers: string[];
  bufferSizes: number[];
  currentBufferSize: number;
  sampleRate: number;
  separateInputOutput: boolean;
  inputLatencyMs: number;
  outputLatencyMs: number;
  autoLowLatencyMonitoring: boolean;
  hasControlPanel: boolean;
}

export interface DeviceReadiness {
  ready: boolean;
  audioReady: boolean;
  midiScanComplete: boolean;
  preparing: boolean;
}

export interface SessionRateResult {
  success: boolean;
  sampleRate: number;
  error?: string;
}

export interface DevicesMethods {
  "devices.prepareSessionAudio": { params: SessionAudioChoice; result: DeviceOpenResult };
  "devices.setSessionSampleRate": { params: { sampleRate: number }; result: SessionRateResult };
  "devices.getAudio": { params: NoParams; result: AudioDeviceEntry[] };
  "devices.getMidi": { params: NoParams; result: MidiDeviceEntry[] };
  "devices.getLatency": { params: NoParams; result: DeviceLatency };
  "devices.getDriverSettings": { params: NoParams; result: DriverSettings };
  "devices.getReadiness": { params: NoParams; result: DeviceReadiness };
  "devices.showDriverControlPanel": { params: NoParams; result: DriverSettings };
  "devices.setPreferredMidiInput": { params: { deviceId: string }; result: MidiDeviceEntry[] };
  "devices.setPreferredInput": { params: { deviceId: string }; result: AudioDeviceEntry[] };
  "devices.setPreferredOutput": { params: { deviceId: string }; result: AudioDeviceEntry[] };
  "devices.setDriverType": { params: { driverType: string }; result: DriverSettings };
  "devices.setBufferSize": { params: { bufferSize: number }; result: DriverSettings };
  "devices.setAutoLowLatencyMonitoring": { params: { enabled: boolean }; result: DriverSettings };
}

/** The session's audio devices and the device settings. */
export function devicesFamily(call: Call) {
  return {
    /** Opens the session's devices at its rate; answers once the open is done. */
    prepareSessionAudio: (audio: SessionAudioChoice) =>
      call("devices.prepareSessionAudio", { inputDeviceId: audio.inputDeviceId, outputDeviceId: audio.outputDeviceId, sampleRate: audio.sampleRate }),
    setSessionSampleRate: (sampleRate: number) => call("devices.setSessionSampleRate", { sampleRate }),
    getAudio: () => call("devices.getAudio", {}),
    getMidi: () => call("devices.getMidi", {}),
    getLatency: () => call("devices.getLatency", {}),
    getDriverSettings: () => call("devices.getDriverSettings", {}),
    getReadiness: () => call("devices.getReadiness", {}),
    showDriverControlPanel: () => call("devices.showDriverControlPanel", {}),
    setPreferredMidiInput: (deviceId: string) => call("devices.setPreferredMidiInput", { deviceId }),
    setPreferredInput: (deviceId: string) => call("devices.setPreferredInput", { deviceId }),
    setPreferredOutput: (deviceId: string) => call("devices.setPreferredOutput", { deviceId }),
    setDriverType: (driverType: string) => call("devices.setDriverType", { driverType }),
    setBufferSize: (bufferSize: number) => call("devices.setBufferSize", { bufferSize }),
    setAutoLowLatencyMonitoring: (enabled: boolean) => call("devices.setAutoLowLatencyMonitoring", { enabled }),
  };
}
