import { describe, expect, it } from "vitest";
import type { AppContext } from "../app/context";
import { bridgeApi } from "../bridge/api";
import type { Call } from "../bridge/methods";
import { createStore } from "../state/store";
import type { TransportState } from "../state/types";
import { trackTargetOf } from "./targets";
import { writePasses } from "./writePasses";

/** A page with one linear track in `mode`, a bridge that records lane calls, and a clock. */
function page(mode: string) {
  const store = createStore();
  store.tracks.value = [{ id: "1", timeBase: "linear", automationMode: mode, automationLanes: [] }];
  const calls: { method: string; millis: number[] }[] = [];
  const steps: string[] = [];
  const bridge = {
    call: async (method: string, params?: { lane?: { points: { position: { millis: number } }[] } }) => {
      calls.push({ method, millis: (params?.lane?.points ?? []).map((p) => p.position.millis) });
      return method === "automation.setLaneDuringWrite" ? { applied: true } : {};
    },
  };
  const context = {
    store,
    bridge,
    api: bridgeApi(bridge.call as Call),
    history: { beginGesture: (label: string) => ({ end: async () => void steps.push(label) }) },
    act: async <T>(_where: string, action: () => Promise<T>) => action(),
  } as unknown as AppContext;
  let clock = 0;
  const passes = writePasses(context, () => clock);
  const transport = (isPlaying: boolean, millis: number) =>
    (store.transport.value = { isPlaying, position: { millis, ticks: 0 } } as unknown as TransportState);
  const plain = { begun: 0, values: [] as number[] };
  const sink = passes.sink("1", trackTargetOf("volume", 0, 1), {
    begin: () => void plain.begun++,
    set: async (value) => void plain.values.push(value),
    nudge: async () => {},
    end: async () => {},
  });
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { calls, steps, sink, transport, plain, settle, at: (millis: number) => (clock = millis) };
}

describe("write passes", () => {
  it("sets the static value while stopped or in Read", async () => {
    for (const [mode, playing] of [["touch", false], ["read", true]] as const) {
      const p = page(mode);
      p.transport(playing, 0);
      p.sink.begin();
      await p.sink.set(-6);
      await p.sink.end();
      expect(p.plain.values).toEqual([-6]);
      expect(p.calls).toEqual([]);
    }
  });

  it("Touch writes while held and ends the pass at the release as one step", async () => {
    const p = page("touch");
    p.transport(true, 2000);
    p.at(0);
    p.sink.begin();
    p.at(100);
    await p.sink.set(-3);
    p.at(500);
    await p.sink.set(-9);
    p.at(600);
    await p.sink.end();
    await p.settle();
    expect(p.calls.map((c) => c.method)).toEqual(["automation.setLaneDuringWrite", "automation.setLaneDuringWrite", "automation.setLane"]);
    expect(p.calls[p.calls.length - 1].millis).toEqual([2000, 2100, 2500, 2600]);
    expect(p.steps).toEqual(["Write automation"]);
    expect(p.plain.values).toEqual([]);
  });

  it("Latch goes on after the release and ends where playback stopped", async () => {
    const p = page("latch");
    p.transport(true, 1000);
    p.at(0);
    p.sink.begin();
    await p.sink.set(-6);
    await p.sink.end();
    expect(p.calls.map((c) => c.method)).toEqual(["automation.setLaneDuringWrite"]);
    p.at(1500);
    p.transport(false, 0);
    await p.settle();
    expect(p.calls[p.calls.length - 1]).toEqual({ method: "automation.setLane", millis: [1000, 2500] });
    expect(p.steps).toEqual(["Write automation"]);
  });

  it("Write overwrites from where playback started", async () => {
    const p = page("write");
    p.transport(true, 4000);
    p.at(1000);
    p.sink.begin();
    await p.sink.set(-12);
    p.at(2000);
    p.transport(false, 0);
    await p.settle();
    expect(p.calls[p.calls.length - 1]).toEqual({ method: "automation.setLane", millis: [4000, 5000, 6000] });
  });
});
