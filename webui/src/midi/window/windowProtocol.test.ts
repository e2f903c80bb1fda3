import { describe, expect, it } from "vitest";
import { BridgeClient } from "../../bridge/client";
import { midiEditorPageApi, midiToolPageApi } from "../../bridge/midiWindowApi";
import { upsertCommand } from "../gestures";
import type { MidiRegion } from "../model";
import { createWindowHost } from "./windowHost";
import { editRequestOf, parseSelectionMessage, parseWindowContext, parseWindowRequest, windowContextOf } from "./windowProtocol";
import { TempoMap } from "../../time/timeline";

const region: MidiRegion = {
  id: "r1",
  trackId: "7",
  startTicks: 3840,
  endTicks: 7680,
  offsetTicks: 0,
  loopLengthTicks: null,
  muted: false,
  notes: [{ id: "n1", pitch: 60, startTicks: 0, durationTicks: 480, velocity: 90, channel: 0, muted: false }],
  controllers: [{ id: "c1", type: "cc", controller: 1, value: 64, ticks: 0, channel: 0 }],
  takeCount: 1,
  activeTake: 0,
  realTimeProperties: null,
  hasPlaybackMidi: false,
};

const context = windowContextOf(["7"], [region], new Set(["r1/n1"]), "1/8", { pxPerMs: 0.3, scrollMs: 10, keyHeight: 14, scrollY: 100 }, TempoMap.constant(90, { numerator: 3, denominator: 4 }));

describe("window context", () => {
  it("round-trips through JSON, as a push or as a getContext reply", () => {
    const text = JSON.parse(JSON.stringify(context));
    expect(parseWindowContext(text)).toEqual(context);
    expect(parseWindowContext({ context: text })).toEqual(context);
    expect(context.tempo).toEqual({ bpm: 90, numerator: 3, denominator: 4 });
  });

  // Malformed contexts never reach a component.
  const bad: [string, unknown][] = [
    ["nothing yet", { context: null }],
    ["another version", { ...context, v: 2 }],
    ["track ids not texts", { ...context, trackIds: [7] }],
    ["regions not an array", { ...context, regions: {} }],
    ["a string", "context"],
  ];
  for (const [what, value] of bad) it(`refuses ${what}`, () => expect(parseWindowContext(value)).toBeNull());

  it("drops regions and notes it cannot read, and keeps the rest", () => {
    const parsed = parseWindowContext({
      ...context,
      regions: [{ ...region, notes: [{ id: 5 }, ...region.notes] }, { id: "broken" }],
      grid: "1/7",
      view: { pxPerMs: "fast" },
    })!;
    expect(parsed.regions.map((r) => r.id)).toEqual(["r1"]);
    expect(parsed.regions[0].notes.map((n) => n.id)).toEqual(["n1"]);
    expect(parsed.grid).toBe("1/16");
    expect(parsed.view.keyHeight).toBe(12);
  });
});

describe("window requests", () => {
  const open = new Set(["r1"]);
  it("an edit request names the operation, the region and its payload", () => {
    const command = upsertCommand(region, [{ ...region.notes[0], pitch: 72 }], "Transpose");
    const request = editRequestOf(command);
    expect(request).toEqual({ kind: "edit", op: "upsertNotes", regionId: "r1", payload: command.payload, label: "Transpose" });
    const parsed = parseWindowRequest(JSON.parse(JSON.stringify(request)), open);
    expect(parsed).toMatchObject({ kind: "edit", command: { regionId: "r1", op: "upsertNotes", list: "notes", label: "Transpose" } });
  });

  const refused: [string, unknown][] = [
    ["an unknown operation", { kind: "edit", op: "deleteRegion", regionId: "r1", payload: {} }],
    ["a region the editor has not open", { kind: "edit", op: "setNotes", regionId: "r2", payload: { midiNotes: [] } }],
    ["a payload without its list", { kind: "edit", op: "setNotes", regionId: "r1", payload: { noteKeys: [] } }],
    ["a take that is no integer", { kind: "edit", op: "selectTake", regionId: "r1", payload: { takeIndex: "1" } }],
    ["another kind", { kind: "reload" }],
    ["a pin without a switch", { kind: "keepOnTop", keep: "yes" }],
  ];
  for (const [what, value] of refused) it(`refuses ${what}`, () => expect(parseWindowRequest(value, open)).toBeNull());

  it("takes the pin and the selection of a tool", () => {
    expect(parseWindowRequest({ kind: "keepOnTop", keep: true }, open)).toEqual({ kind: "keepOnTop", keep: true });
    expect(parseSelectionMessage({ kind: "message", tool: "eventList", message: { kind: "selection", keys: ["r1/n1"] } })).toEqual(["r1/n1"]);
    expect(parseSelectionMessage({ kind: "closed", tool: "eventList" })).toBeNull();
  });
});

/** A stand-in for the native window router, answering as it does: "getContext" gives
    {"context": null} until the main page sent one; a window's request is relayed to the main
    page, which answers with the next context. */
function fakeRouter() {
  const sent: { method: string; params: Record<string, unknown> }[] = [];
  let current: unknown = null;
  let onRequest: (request: unknown) => void = () => {};
  const native = async (text: string) => {
    const { method, id, params } = JSON.parse(text);
    sent.push({ method, params });
    let result: unknown = true;
    if (method === "midiEditorWindow.getContext") result = { context: current };
    else if (method === "midiToolWindow.getState") result = { context: current, params: {} };
    else if (!String(params.trackId ?? "7").length) result = { error: { code: "VALIDATION", message: "trackId must name the MIDI editor window's own track" } };
    if (method === "midiEditorWindow.request" || method === "midiToolWindow.request") queueMicrotask(() => onRequest(params.request));
    return JSON.stringify({ id, result });
  };
  const bridge = new BridgeClient({ native, resourceRoot: "quillmoor://app/", fetchText: async () => "" });
  return { bridge, sent, setContext: (c: unknown) => (current = c), setOnRequest: (f: (r: unknown) => void) => (onRequest = f) };
}

describe("window pages against the router", () => {
  it("read no context before the main page sends one, then the one it sent", async () => {
    const router = fakeRouter();
    const api = midiEditorPageApi(router.bridge, "7");
    expect(parseWindowContext(await api.getContext())).toBeNull();
    router.setContext(JSON.parse(JSON.stringify(context)));
    expect(parseWindowContext(await api.getContext())?.regions[0].id).toBe("r1");
    expect(router.sent.map((s) => [s.method, s.params.trackId])).toEqual([
      ["midiEditorWindow.getContext", "7"],
      ["midiEditorWindow.getContext", "7"],
    ]);
  });

  it("an edit in the editor window goes to the main page and waits for the context that follows", async () => {
    const router = fakeRouter();
    const api = midiEditorPageApi(router.bridge, "7");
    const link = createWindowHost((request) => api.request(request), { noteOn: async () => true, noteOff: async () => true });
    link.receive(parseWindowContext(JSON.parse(JSON.stringify(context)))!);

    const moved = { ...region.notes[0], startTicks: 960 };
    router.setOnRequest((request) => {
      // The main page runs it and sends the new context.
      const parsed = parseWindowRequest(request, new Set(["r1"]));
      expect(parsed?.kind).toBe("edit");
      link.receive({ ...context, regions: [{ ...region, notes: [moved] }] });
    });
    await link.host.run(upsertCommand(region, [moved], "Move note"));
    expect(link.host.regions.value[0].notes[0].startTicks).toBe(960);
    expect(router.sent[router.sent.length - 1]).toEqual({
      method: "midiEditorWindow.request",
      params: { trackId: "7", request: { kind: "edit", op: "upsertNotes", regionId: "r1", payload: { midiNotes: [expect.objectContaining({ id: "n1", startTicks: 960 })] }, label: "Move note" } },
    });
  });

  it("a tool window acts through its own request and hands its selection to the editor", async () => {
    const router = fakeRouter();
    const api = midiToolPageApi(router.bridge, "7");
    await api.request({ kind: "edit", op: "setNotes", regionId: "r1", payload: { midiNotes: [] } });
    await api.toEditor({ kind: "selection", keys: ["r1/n1"] });
    expect(router.sent.map((s) => s.method)).toEqual(["midiToolWindow.request", "midiToolWindow.toEditor"]);
    expect(router.sent[0].params.trackId).toBe("7");
    expect(router.sent[1].params).toEqual({ message: { kind: "selection", keys: ["r1/n1"] } });
  });
});
