import { signal } from "@preact/signals";
import { describe, expect, it } from "vitest";
import type { AppContext } from "../app/context";
import { CommandRegistry } from "../menus/commands";
import { createNoticeCenter } from "../notices/noticeCenter";
import type { SessionState } from "../session/sessionState";
import { createDeviceSettings, dropoutWarningOf } from "./deviceSettingsState";

const dropout = { trackId: 0, code: "audio-dropouts", title: "Audio is breaking up", message: "Choose a larger Buffer Size." };

describe("dropout warnings", () => {
  it.each([
    [dropout, { title: "Audio is breaking up", message: "Choose a larger Buffer Size." }],
    [{ code: "audio-dropouts" }, { title: "Audio is breaking up", message: "" }],
    [{ code: "input-stalled", title: "x" }, null],
    ["audio-dropouts", null],
  ])("%j reads as %j", (data, expected) => expect(dropoutWarningOf(data)).toEqual(expected));
});

describe("the Session Settings state", () => {
  /** A page context whose native side answers every device query with one device. */
  function setUp() {
    const handlers = new Map<string, (data: unknown) => void>();
    const calls: string[] = [];
    const answer = <T>(method: string, value: T) => () => {
      calls.push(method);
      return Promise.resolve(value);
    };
    const settings = { driverTypes: ["JACK"], currentDriverType: "JACK", supportsNoInput: true, asioDrivers: [], bufferSizes: [512], currentBufferSize: 512, sampleRate: 48000, separateInputOutput: true, inputLatencyMs: 0, outputLatencyMs: 0, autoLowLatencyMonitoring: false, hasControlPanel: false };
    const context = {
      connected: true,
      screen: signal("daw"),
      commands: new CommandRegistry(),
      notices: createNoticeCenter({ set: () => 0, clear: () => {} }),
      pushes: { on: (event: string, handler: (data: unknown) => void) => (handlers.set(event, handler), () => handlers.delete(event)) },
      api: {
        app: { log: () => Promise.resolve() },
        devices: {
          getReadiness: answer("getReadiness", { ready: true, audioReady: true, midiScanComplete: true, preparing: false }),
          getDriverSettings: answer("getDriverSettings", settings),
          getAudio: answer("getAudio", [{ id: "system", name: "system", isInput: false, isDefault: true }]),
          getMidi: answer("getMidi", []),
          getLatency: answer("getLatency", { inputLatencyMs: 0, outputLatencyMs: 0, bufferMs: 10.7, roundTripMs: 0, sampleRate: 48000, bufferSize: 512 }),
          setBufferSize: () => Promise.reject(new Error("The device refused it")),
        },
      },
    } as unknown as AppContext;
    const session = { audio: signal({ inputDeviceId: "", outputDeviceId: "", sampleRate: 0 }) } as unknown as SessionState;
    const devices = createDeviceSettings(context, session);
    const stop = devices.install();
    return { context, session, devices, handlers, calls, stop };
  }

  it("shows a dropout warning with a Buffer size… button that opens the dialog on that field", async () => {
    const { context, devices, handlers } = setUp();
    handlers.get("recordingWarning")!(dropout);
    handlers.get("recordingWarning")!({ code: "something-else", title: "Other" });
    const shown = context.notices.notices.value;
    expect(shown.map((n) => [n.text, n.details, n.actions.map((a) => a.label)])).toEqual([["Audio is breaking up. Choose a larger Buffer Size.", "", ["Buffer size…"]]]);

    shown[0].actions[0].run();
    expect([devices.open.value, devices.focus.value]).toEqual([true, "bufferSize"]);
    await expect.poll(() => devices.snapshot.value?.settings.currentBufferSize).toBe(512);
  });

  it("keeps a refusal beside its control, reads the lists again and writes the session's audio", async () => {
    const { devices, session, calls } = setUp();
    await devices.setBufferSize(256);
    expect(devices.problems.value.bufferSize).toBe("The device refused it");
    expect(devices.busy.value).toBeNull();
    expect(calls).toContain("getAudio");
    expect(session.audio.value).toEqual({ inputDeviceId: "__none__", outputDeviceId: "system", sampleRate: 48000 });
  });
});
