import { describe, expect, it } from "vitest";
import type { AppContext } from "../app/context";
import { bridgeApiOver } from "../bridge/api";
import { BridgeClient } from "../bridge/client";
import type { AutomationLane } from "../bridge/families/automation";
import { requestFileWriteText } from "../bridge/requestFileWrite";
import { sha256Hex } from "../bridge/sha256";
import { laneEdits } from "./laneEdits";
import { movedPoints } from "./laneGeometry";
import { trackTargetOf } from "./targets";

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

/** The native side's lane store behind the page's real bridge client: request files are
    checked and dispatched as the program does, and every answer waits until `release`. */
function nativeLanes() {
  const files = new Map<string, string>();
  const lanes = new Map<string, AutomationLane>();
  const held: (() => void)[] = [];
  let stores = 0;
  const answer = (method: string, params: Record<string, any>): unknown => {
    if (method === "bridge.writeRequestResource") {
      if (sha256Hex(new TextEncoder().encode(params.contents)) !== params.sha256) return { success: false, error: "digest differs" };
      const name = `/BridgeRequests/request-${files.size}.json`;
      files.set(name, params.contents);
      return { success: true, resourceFile: name };
    }
    if (method === "bridge.dispatchResource") {
      const stored = JSON.parse(files.get(params.resourceFile) ?? "null");
      return stored ? answer(stored.method, stored.params) : { error: { code: "VALIDATION", message: "gone" } };
    }
    if (method === "automation.setLane") {
      ++stores;
      lanes.set(params.lane.id, params.lane);
      // The owning track, too large to come inline.
      return { resourcePath: "quillmoor/bridge-snapshots/track.json", byteSize: 1 };
    }
    throw new Error(`unexpected ${method}`);
  };
  const client = new BridgeClient({
    native: (text) =>
      new Promise((resolve) => {
        const request = JSON.parse(text);
        held.push(() => resolve(JSON.stringify({ id: request.id, result: answer(request.method, request.params) })));
      }),
    resourceRoot: "quillmoor://app/",
    fetchText: async () => {
      throw new Error("a drag reads no track back");
    },
    // A writer that answers a moment later, as the worker does.
    writeRequestFile: async (text, id) => (await tick(), requestFileWriteText(text, id)),
  });
  /** Answers everything sent, and what those answers send, until nothing more comes. */
  const release = async () => {
    for (let quiet = 0; quiet < 5; await tick()) {
      if (held.length === 0) ++quiet;
      else (quiet = 0), held.shift()!();
    }
  };
  return { client, lanes, held, release, stores: () => stores };
}

describe("a drag of lane points", () => {
  it("ends with the program holding the lane the page shows, whatever stores were skipped while one ran", async () => {
    const native = nativeLanes();
    const steps: string[] = [];
    const context = {
      bridge: native.client,
      api: bridgeApiOver(native.client),
      history: { beginGesture: (label: string) => ({ end: async () => void steps.push(label) }) },
      act: async <T>(_where: string, action: () => Promise<T>) => action(),
    } as unknown as AppContext;
    // A thousand points: each store goes as a request file.
    const lane: AutomationLane = {
      id: "lane-1", trackId: "1", target: trackTargetOf("volume", 0, 2), bypassed: false,
      points: Array.from({ length: 1000 }, (_, i) => ({ position: { millis: i * 10 }, value: -6 })),
    };
    const drag = laneEdits(context).drag(lane, "Move point");
    let shown = lane;
    for (let frame = 1; frame <= 12; ++frame) {
      shown = { ...lane, points: movedPoints(lane, [500], 0, -0.01 * frame) };
      drag.move(shown);
      await tick();
      if (frame % 5 === 0) await native.release();
    }
    const ended = drag.end();
    await tick();
    expect(steps).toEqual([]);
    await native.release();
    await ended;

    expect(native.lanes.get("lane-1")).toEqual(shown);
    expect(native.stores()).toBeLessThan(12);
    expect(steps).toEqual(["Move point"]);
  });
});
