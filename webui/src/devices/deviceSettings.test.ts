import { describe, expect, it } from "vitest";
import type { AudioDeviceEntry, DriverSettings } from "../bridge/families/devices";
import { NO_INPUT, buildSettingsModel, driverLabel, samplesAsMs, sessionAudioOf } from "./deviceSettings";

const settings = (overrides: Partial<DriverSettings> = {}): DriverSettings => ({
  driverTypes: ["ALSA"],
  currentDriverType: "ALSA",
  supportsNoInput: true,
  asioDrivers: [],
  bufferSizes: [128, 256, 512],
  currentBufferSize: 512,
  sampleRate: 48000,
  separateInputOutput: true,
  inputLatencyMs: 0,
  outputLatencyMs: 0,
  autoLowLatencyMonitoring: false,
  hasControlPanel: false,
  ...overrides,
});

const device = (name: string, isInput: boolean, isDefault = false): AudioDeviceEntry => ({ id: name, name, isInput, isDefault });
const devices = [device("Mic", true, true), device("Line", true), device("Speakers", false, true), device("Phones", false)];

describe("driver labels", () => {
  it.each([
    ["CoreAudio (Split I/O)", "ALSA (separate input and output)"],
    ["ALSA", "ALSA"],
    ["JACK", "JACK"],
    ["Something else", "Something else"],
  ])("%s is shown as %s", (type, label) => expect(driverLabel(type)).toBe(label));
});

describe("the settings model", () => {
  it("lists inputs with No input, outputs, and marks what is in use", () => {
    const model = buildSettingsModel(settings(), devices);
    expect(model.inputs).toEqual([
      { value: "Mic", label: "Mic" },
      { value: "Line", label: "Line" },
      { value: NO_INPUT, label: "No input" },
    ]);
    expect(model.input).toBe("Mic");
    expect(model.outputs.map((c) => c.value)).toEqual(["Speakers", "Phones"]);
    expect(model.output).toBe("Speakers");
  });

  it("chooses No input when no input is in use, and offers it only where the driver can run without one", () => {
    const withoutInput = [device("Mic", true), device("Speakers", false, true)];
    expect(buildSettingsModel(settings(), withoutInput).input).toBe(NO_INPUT);
    const duplex = buildSettingsModel(settings({ supportsNoInput: false }), withoutInput);
    expect(duplex.inputs.map((c) => c.value)).toEqual(["Mic"]);
    expect(duplex.input).toBe("");
  });

  it("shows each buffer size with its milliseconds at the device's rate", () => {
    const model = buildSettingsModel(settings({ currentBufferSize: 256 }), devices);
    expect(model.bufferSizes.map((c) => c.label)).toEqual(["128 samples (2.7 ms)", "256 samples (5.3 ms)", "512 samples (10.7 ms)"]);
    expect(model.bufferSize).toBe("256");
  });

  it("keeps a size or rate the device runs that the lists lack, and offers the drivers of this computer", () => {
    const model = buildSettingsModel(settings({ currentDriverType: "CoreAudio (Split I/O)", bufferSizes: [256], currentBufferSize: 300, sampleRate: 32000 }), devices);
    expect(model.bufferSizes.map((c) => c.value)).toEqual(["256", "300"]);
    expect(model.rates.map((c) => c.value)).toEqual(["32000", "44100", "48000", "88200", "96000"]);
    expect(model.drivers.map((c) => c.label)).toEqual(["ALSA (separate input and output)", "ALSA", "JACK"]);
    expect(buildSettingsModel(settings({ currentDriverType: "JACK" }), devices).drivers.map((c) => c.value)).toEqual(["CoreAudio (Split I/O)", "ALSA", "JACK"]);
    expect(buildSettingsModel(settings({ currentDriverType: "Other" }), devices).drivers.map((c) => c.value)).toEqual(["Other", "CoreAudio (Split I/O)", "ALSA", "JACK"]);
  });

  it("has nothing chosen without a device", () => {
    const model = buildSettingsModel(settings({ bufferSizes: [], currentBufferSize: 0, sampleRate: 0 }), []);
    expect([model.bufferSize, model.rate, model.output]).toEqual(["", "", ""]);
    expect(samplesAsMs(256, 0)).toBe("");
  });
});

describe("the session's audio in its document", () => {
  it("names the devices in use, and No input when none is", () => {
    expect(sessionAudioOf(devices, 48000)).toEqual({ inputDeviceId: "Mic", outputDeviceId: "Speakers", sampleRate: 48000 });
    expect(sessionAudioOf([device("Speakers", false, true)], 44100)).toEqual({ inputDeviceId: NO_INPUT, outputDeviceId: "Speakers", sampleRate: 44100 });
  });
});
