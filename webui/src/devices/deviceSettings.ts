import type { AudioDeviceEntry, DriverSettings } from "../bridge/families/devices";

/** The input choice that runs the session on its output alone. */
export const NO_INPUT = "__none__";

/** What the driver types are called on this page. */
const DRIVER_LABELS: Record<string, string> = {
  "CoreAudio (Split I/O)": "ALSA (separate input and output)",
  ALSA: "ALSA",
  JACK: "JACK",
};

/** The driver types this computer can offer; the native side refuses one it lacks. The
    split type opens an input and an output device of its own choosing, each on its clock. */
const OFFERED_DRIVERS = ["CoreAudio (Split I/O)", "ALSA", "JACK"];

export function driverLabel(driverType: string): string {
  return DRIVER_LABELS[driverType] ?? driverType;
}

export interface Choice {
  value: string;
  label: string;
}

/** A count of samples as milliseconds at a rate, one decimal ("5.3"); "" without a rate. */
export function samplesAsMs(samples: number, sampleRate: number): string {
  return sampleRate > 0 ? ((samples / sampleRate) * 1000).toFixed(1) : "";
}

const STANDARD_RATES = [44100, 48000, 88200, 96000];

/** The choices of each control and what is chosen now, from the native replies. */
export interface SettingsModel {
  drivers: Choice[];
  driver: string;
  inputs: Choice[];
  input: string;
  outputs: Choice[];
  output: string;
  rates: Choice[];
  rate: string;
  bufferSizes: Choice[];
  bufferSize: string;
}

export function buildSettingsModel(settings: DriverSettings, devices: AudioDeviceEntry[]): SettingsModel {
  const driver = settings.currentDriverType;
  const driverNames = OFFERED_DRIVERS.includes(driver) || driver === "" ? OFFERED_DRIVERS : [driver, ...OFFERED_DRIVERS];

  const side = (isInput: boolean) => devices.filter((device) => device.isInput === isInput);
  const inputs: Choice[] = side(true).map((device) => ({ value: device.id, label: device.name }));
  if (settings.supportsNoInput) inputs.push({ value: NO_INPUT, label: "No input" });
  const inputInUse = side(true).find((device) => device.isDefault);
  const outputInUse = side(false).find((device) => device.isDefault);

  const rate = settings.sampleRate;
  const rates = rate > 0 && !STANDARD_RATES.includes(rate) ? [...STANDARD_RATES, rate].sort((a, b) => a - b) : STANDARD_RATES;
  const size = settings.currentBufferSize;
  const sizes = size > 0 && !settings.bufferSizes.includes(size) ? [...settings.bufferSizes, size] : settings.bufferSizes;

  return {
    drivers: driverNames.map((name) => ({ value: name, label: driverLabel(name) })),
    driver,
    inputs,
    input: inputInUse ? inputInUse.id : settings.supportsNoInput ? NO_INPUT : "",
    outputs: side(false).map((device) => ({ value: device.id, label: device.name })),
    output: outputInUse ? outputInUse.id : "",
    rates: rates.map((value) => ({ value: String(value), label: `${value} Hz` })),
    rate: rate > 0 ? String(rate) : "",
    bufferSizes: sizes.map((value) => {
      const ms = samplesAsMs(value, rate);
      return { value: String(value), label: ms ? `${value} samples (${ms} ms)` : `${value} samples` };
    }),
    bufferSize: size > 0 ? String(size) : "",
  };
}

/** The session's device choice as its document keeps it, from the native device list. */
export function sessionAudioOf(devices: AudioDeviceEntry[], sampleRate: number): { inputDeviceId: string; outputDeviceId: string; sampleRate: number } {
  const inUse = (isInput: boolean) => devices.find((device) => device.isInput === isInput && device.isDefault)?.id ?? "";
  const input = inUse(true);
  return { inputDeviceId: input === "" ? NO_INPUT : input, outputDeviceId: inUse(false), sampleRate };
}
