import { regionViewOf, type RegionView } from "../arrange/model";
import type { UndoEntry } from "../state/undoHistory";

/** What an invert, stretch or warp changes of a region: the clip it plays, where it lies,
    how far into the clip it starts, and its loop. */
export interface RegionPlacement {
  regionId: string;
  clipId: string;
  startTicks: number;
  endTicks: number;
  offsetTicks: number;
  loopEnabled: boolean;
  loopLengthMillis: number | null;
}

export interface RegionCommand {
  method: string;
  params: Record<string, unknown>;
}

export type RegionCall = (method: string, params: Record<string, unknown>) => Promise<unknown>;

/** The placement of a region as the page shows it; null without a clip (MIDI, no audio). */
export function placementOfView(view: RegionView): RegionPlacement | null {
  if (view.clipId === null) return null;
  return {
    regionId: view.id,
    clipId: view.clipId,
    startTicks: view.startTicks,
    endTicks: view.endTicks,
    offsetTicks: view.offsetTicks,
    loopEnabled: view.loopEnabled,
    loopLengthMillis: view.loopLengthMillis,
  };
}

/** The placement of a region as a reply holds it ("region", "previousRegion"); null when
    the value is no audio region with a place on the timeline. */
export function placementOf(region: unknown): RegionPlacement | null {
  if (typeof region !== "object" || region === null || typeof (region as { id?: unknown }).id !== "string") return null;
  const view = regionViewOf(region as { id: string });
  return view ? placementOfView(view) : null;
}

/** The commands that bring a region from `from` to `to`: back onto the clip (which keeps
    its gain, fades and colour), into its place, then its loop when either of the two loops
    (a loop is measured from the region's offset, so it goes last). */
export function commandsToPlace(to: RegionPlacement, from: RegionPlacement): RegionCommand[] {
  const regionId = to.regionId;
  const commands: RegionCommand[] = [
    { method: "regions.setClipId", params: { regionId, clipId: to.clipId } },
    { method: "regions.move", params: { regionId, startTicks: to.startTicks, endTicks: to.endTicks, clipStartOffsetTicks: to.offsetTicks } },
  ];
  if (to.loopEnabled || from.loopEnabled)
    commands.push({
      method: "regions.setLoop",
      params: { regionId, loopEnabled: to.loopEnabled, ...(to.loopLengthMillis !== null ? { loopLengthMillis: to.loopLengthMillis } : {}) },
    });
  return commands;
}

/** Sends the commands in order; a command the native side answers with nothing (the region
    or the clip is gone) stops there and throws. */
async function send(call: RegionCall, commands: RegionCommand[]): Promise<void> {
  for (const command of commands)
    if ((await call(command.method, command.params)) == null) throw new Error("The region or its audio is no longer there.");
}

/** The undo step of a finished invert, stretch or warp: undo points the region back at
    the clip and place it had, redo at the processed clip again. */
export function processedRegionStep(label: string, before: RegionPlacement, after: RegionPlacement, call: RegionCall): UndoEntry {
  return {
    label,
    undo: () => send(call, commandsToPlace(before, after)),
    redo: () => send(call, commandsToPlace(after, before)),
  };
}
