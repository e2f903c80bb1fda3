import { signal } from "@preact/signals";
import { isObject } from "../bridge/errors";
import type { AppContext } from "../app/context";
import type { AudioDeviceEntry, DeviceLatency, DriverSettings, MidiDeviceEntry } from "../bridge/families/devices";
import type { SessionState } from "../session/sessionState";
import { sessionAudioOf } from "./deviceSettings";
import { createLatencyCalibration } from "./latencyCalibration";
import { midiDeviceNoticeTexts } from "./midiDeviceNotices";

/** The controls of the Session Settings dialog that a change can concern. */
export type SettingsField = "driver" | "input" | "output" | "rate" | "bufferSize" | "lowLatency" | "midi";

/** What the dialog shows, read from the native side. */
export interface DeviceSnapshot {
  settings: DriverSettings;
  audio: AudioDeviceEntry[];
  midi: MidiDeviceEntry[];
  latency: DeviceLatency;
}

/** The native code of the repeated-dropouts warning, also the key of its notice. */
export const DROPOUT_NOTICE = "audio-dropouts";

/** A "recordingWarning" push about repeated dropouts: its title and sentence; null for any other. */
export function dropoutWarningOf(data: unknown): { title: string; message: string } | null {
  if (!isObject(data) || data.code !== DROPOUT_NOTICE) return null;
  return {
    title: typeof data.title === "string" && data.title ? data.title : "Audio is breaking up",
    message: typeof data.message === "string" ? data.message : "",
  };
}

/** File > Session Settings…: the driver, devices, rate, buffer size and MIDI inputs. One change
    runs at a time; the dialog waits (and says so) until its reply, shows a refusal beside its
    control, then reads every list again and writes the devices and rate into the session's
    document. */
export function createDeviceSettings(context: AppContext, session: SessionState) {
  const { api } = context;
  const open = signal(false);
  /** The control to focus when the dialog opens (a notice's button names one). */
  const focus = signal<SettingsField | null>(null);
  const snapshot = signal<DeviceSnapshot | null>(null);
  /** False while the session's audio device is still opening. */
  const audioReady = signal(true);
  const busy = signal<SettingsField | null>(null);
  const problems = signal<Partial<Record<SettingsField, string>>>({});
  /** The MIDI input that records, as chosen here ("all_midi_in": every input). */
  const recordFrom = signal("all_midi_in");
  /** The round-trip measurement and the recording offset (the dialog's Latency section). */
  const latency = createLatencyCalibration(context);

  const refresh = async () => {
    const readiness = await api.devices.getReadiness();
    audioReady.value = readiness.audioReady || !readiness.preparing;
    const [settings, audio, midi, latency] = await Promise.all([
      api.devices.getDriverSettings(),
      api.devices.getAudio(),
      api.devices.getMidi(),
      api.devices.getLatency(),
    ]);
    snapshot.value = { settings, audio, midi, latency };
    if (context.screen.value === "daw" && readiness.audioReady) session.audio.value = sessionAudioOf(audio, settings.sampleRate);
  };

  const show = (field: SettingsField | null = null) => {
    focus.value = field;
    problems.value = {};
    open.value = true;
    void refresh().catch((error: unknown) => void api.app.log(`session settings: ${String(error)}`).catch(() => {}));
  };

  /** Runs one change of `field`; its refusal is kept beside the control. */
  const change = async (field: SettingsField, action: () => Promise<unknown>) => {
    if (busy.value !== null) return;
    busy.value = field;
    problems.value = { ...problems.value, [field]: undefined };
    try {
      await action();
    } catch (error) {
      problems.value = { ...problems.value, [field]: error instanceof Error ? error.message : String(error) };
    } finally {
      try {
        await refresh();
      } finally {
        busy.value = null;
      }
    }
  };

  const rateRefusal = async (sampleRate: number) => {
    const reply = await api.devices.setSessionSampleRate(sampleRate);
    if (!reply.success && reply.error) throw new Error(reply.error);
  };

  const install = () => {
    const stops = [
      latency.install(),
      context.commands.registerAll({
        "file.sessionSettings": { run: () => show(), enabled: () => context.connected },
      }),
      // Repeated dropouts: the notice says so and its button opens the dialog on the buffer size.
      context.pushes.on("recordingWarning", (data) => {
        const warning = dropoutWarningOf(data);
        if (warning) context.notices.show({ key: DROPOUT_NOTICE, kind: "warning", text: `${warning.title}. ${warning.message}`.trim(), code: DROPOUT_NOTICE, lasting: true });
      }),
      // A MIDI input that came or went while the transport ran.
      context.pushes.on("inputDevicesChanged", (data) => {
        for (const text of midiDeviceNoticeTexts(data)) context.notices.show({ key: `midi-device:${text}`, kind: "warning", text });
      }),
      context.notices.offerActions(DROPOUT_NOTICE, () => [
        {
          label: "Buffer size…",
          run: () => show("bufferSize"),
          unavailableReason: () => (context.connected ? null : "The audio devices can be chosen only in the running program."),
        },
      ]),
    ];
    return () => stops.forEach((stop) => stop());
  };

  return {
    open,
    focus,
    snapshot,
    audioReady,
    busy,
    problems,
    show,
    close: () => (open.value = false),
    install,
    setDriver: (driverType: string) => change("driver", () => api.devices.setDriverType(driverType)),
    setInput: (deviceId: string) => change("input", () => api.devices.setPreferredInput(deviceId)),
    setOutput: (deviceId: string) => change("output", () => api.devices.setPreferredOutput(deviceId)),
    setRate: (sampleRate: number) => change("rate", () => rateRefusal(sampleRate)),
    setBufferSize: (bufferSize: number) => change("bufferSize", () => api.devices.setBufferSize(bufferSize)),
    setLowLatency: (enabled: boolean) => change("lowLatency", () => api.devices.setAutoLowLatencyMonitoring(enabled)),
    recordFrom,
    latency,
    setMidiInput: (deviceId: string) =>
      change("midi", async () => {
        await api.devices.setPreferredMidiInput(deviceId);
        recordFrom.value = deviceId;
      }),
    showDriverPanel: () => change("driver", () => api.devices.showDriverControlPanel()),
  };
}

export type DeviceSettings = ReturnType<typeof createDeviceSettings>;
