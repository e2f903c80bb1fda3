import { signal } from "@preact/signals";
import { beforeEach, describe, expect, it } from "vitest";
import type { AppContext } from "../app/context";
import { PushDispatcher } from "../bridge/pushes";
import { createMixerState } from "../mixer/mixerState";
import { createStore } from "../state/store";
import type { TransportState } from "../state/types";
import { watchSessionEdits } from "./sessionEdits";
import { createSessionState } from "./sessionState";

const at = (ticks: number) => ({ ticks, millis: ticks / 1.92 });
const transport: TransportState = {
  isPlaying: false, isRecording: false, position: at(0), tempoBpm: 120, metronomeEnabled: false, countInEnabled: false,
  loop: null, timeSignature: { numerator: 4, denominator: 4 }, sampleRateMismatch: null,
};
const master = { id: 999, type: "master", faderGain: 0 };

describe("watchSessionEdits", () => {
  let store: ReturnType<typeof createStore>;
  let pushes: PushDispatcher;
  let session: ReturnType<typeof createSessionState>;
  let mixer: ReturnType<typeof createMixerState>;
  let screen: ReturnType<typeof signal<"start" | "daw">>;
  let told: boolean[];

  beforeEach(() => {
    store = createStore();
    pushes = new PushDispatcher(async (data) => data, () => {});
    session = createSessionState(store);
    mixer = createMixerState(store);
    screen = signal<"start" | "daw">("daw");
    told = [];
    const context = {
      store, pushes, screen, connected: true,
      api: { app: { setDocumentEdited: async (edited: boolean) => void told.push(edited) } },
      act: async <T>(_: string, action: () => Promise<T>) => action(),
      history: { busy: signal(false), atSavedState: signal(true), locked: signal(false) },
    } as unknown as AppContext;
    watchSessionEdits(context, mixer, session);
    store.tracks.value = [master];
    store.transport.value = transport;
  });

  it("takes the first lists of a new session as no change", () => {
    store.regions.value = { seq: 1, regions: [] };
    expect(session.edited.value).toBe(false);
  });

  it.each<[string, () => unknown]>([
    ["a changed track", () => (store.tracks.value = [{ ...master, faderGain: -6 }])],
    ["a new region", () => (store.regions.value = { seq: 2, regions: [{ id: "r1" }] })],
    ["a marker", () => (store.markers.value = [{ id: "m1", position: at(0) }])],
    ["another tempo", () => (store.transport.value = { ...transport, tempoBpm: 90 })],
    ["a loop", () => (store.transport.value = { ...transport, loop: { start: at(0), end: at(3840) } })],
    ["another pan law", () => (mixer.panDepth.value = -6)],
    ["a change inside a plug-in window", () => pushes.deliver({ event: "nativeSessionStateChanged" })],
  ])("marks %s as an edit and tells the window", async (_, change) => {
    await change();
    expect(session.edited.value).toBe(true);
    await Promise.resolve();
    expect(told[told.length - 1]).toBe(true);
  });

  it("does not count playing and the playhead as edits", () => {
    store.transport.value = { ...transport, isPlaying: true, position: at(1920) };
    expect(session.edited.value).toBe(false);
  });

  it("ignores changes while no session is open, and remembers the loop range once looping stops", () => {
    screen.value = "start";
    store.tracks.value = [{ ...master, faderGain: -3 }];
    expect(session.edited.value).toBe(false);

    screen.value = "daw";
    store.transport.value = { ...transport, loop: { start: at(960), end: at(1920) } };
    store.transport.value = transport;
    expect(session.loopRange.value).toEqual({ startTicks: 960, endTicks: 1920 });
  });
});
