// The automation runs of the page benchmarks: a point dragged on a lane of 10,000 points (the
// screens on synthetic data), and, against the real native side of the program, that lane
// stored again and a Touch write pass on a fader while the transport plays.
import { createAppContext } from "../../src/app/context";
import { juceNativeFunction } from "../../src/bridge/native";
import type { AutomationLane } from "../../src/bridge/families/automation";
import { trackTargetOf } from "../../src/automation/targets";
import { writePasses } from "../../src/automation/writePasses";
import type { ControlSink } from "../../src/mixer/controlSink";

/** The value every point of the benchmark lanes holds, in dB. */
export const LANE_DB = -6;

/** A volume lane of `count` points on `trackId`, evenly over `spanMs`, all at `LANE_DB`. */
export function syntheticLane(trackId: string, count: number, spanMs: number): AutomationLane {
  return {
    id: `lane-benchmark-${trackId}`,
    trackId,
    target: trackTargetOf("volume", 0, 2),
    points: Array.from({ length: count }, (_, i) => ({ position: { millis: (i * spanMs) / count }, value: LANE_DB })),
    bypassed: false,
    visible: true,
    laneOrder: 0,
  };
}

const nextFrame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));

/** A context of its own over the program's bridge, its store read from the native lists;
    the program's pushes come to it (the caller puts the page's own receiver back). */
async function nativeContext() {
  const native = juceNativeFunction("quillmoorBridge");
  if (!native) throw new Error("the page has no bridge to the program");
  const context = createAppContext(native);
  context.store.tracks.value = await context.api.tracks.getAll();
  context.store.transport.value = await context.api.transport.getState();
  return context;
}

/** Runs `run` with the program's pushes going to a native context, then gives the page's
    receiver back. */
async function withNativeContext<T>(run: (context: Awaited<ReturnType<typeof nativeContext>>) => Promise<T>): Promise<T> {
  const target = window as { __quillmoor_push__?: (envelope: unknown) => void };
  const pageReceiver = target.__quillmoor_push__;
  try {
    return await run(await nativeContext());
  } finally {
    target.__quillmoor_push__ = pageReceiver;
  }
}

/** The lane of `count` points on the program's track `trackId` stored `times` times, a point
    changed each time, as a drag stores it: the round trip of each "automation.setLane" (the
    request file written, checked, parsed and applied to the track). */
export function laneReapply(trackId: string, count: number, spanMs: number, times: number): Promise<{ nativeMs: number[] } | { error: string }> {
  return withNativeContext(async (context) => {
    const lane = syntheticLane(trackId, count, spanMs);
    const nativeMs: number[] = [];
    for (let i = 0; i < times + 3; ++i) {
      const points = lane.points.map((p, n) => (n === count / 2 ? { ...p, value: LANE_DB - 1 - (i % 2) } : p));
      const t0 = performance.now();
      await context.api.automation.setLane({ ...lane, points });
      // The first stores make the lane and warm the native side.
      if (i >= 3) nativeMs.push(performance.now() - t0);
      await nextFrame();
    }
    const stored = await context.api.automation.getLanes(trackId);
    const points = Array.isArray(stored) ? stored.find((l) => l.id === lane.id)?.points.length : undefined;
    return points === count ? { nativeMs } : { error: `the program holds ${String(points)} points of the lane, not ${count}` };
  });
}

/** A Touch write pass on the fader of the program's track `trackId` (in Touch, the transport
    playing): the hand moves the fader every frame for `seconds`, as the mixer's fader gives
    its values to the pass. The round trip of each "automation.setLaneDuringWrite", and the
    points the pass stored at its end. */
export function touchWrite(trackId: string, seconds: number): Promise<{ roundTripMs: number[]; points: number[] } | { error: string }> {
  return withNativeContext(async (context) => {
    if (context.store.transport.peek()?.isPlaying !== true) return { error: "the program's transport is not playing" };
    const automation = context.api.automation;
    const sendDuringWrite = automation.setLaneDuringWrite;
    const roundTripMs: number[] = [];
    automation.setLaneDuringWrite = async (lane, value) => {
      const t0 = performance.now();
      try {
        return await sendDuringWrite(lane, value);
      } finally {
        roundTripMs.push(performance.now() - t0);
      }
    };
    const unheld: ControlSink = { begin: () => {}, set: async () => {}, nudge: async () => {}, end: async () => {} };
    const fader = writePasses(context).sink(trackId, trackTargetOf("volume", 0, 2), unheld, () => 0);
    fader.begin();
    const start = performance.now();
    // A slow sweep between -12 and 0 dB, four seconds each way.
    while (performance.now() - start < seconds * 1000) {
      const t = (performance.now() - start) / 4000;
      void fader.set(-6 + 6 * Math.sin(Math.PI * t));
      await nextFrame();
    }
    await fader.end();
    const lanes = await automation.getLanes(trackId);
    const written = Array.isArray(lanes) ? lanes.map((l) => l.points.length) : [];
    if (roundTripMs.length === 0 || written.length === 0) return { error: `the pass sent ${roundTripMs.length} updates and stored ${written.length} lanes` };
    return { roundTripMs, points: written };
  });
}
