import { signal } from "@preact/signals";
import type { AppContext } from "../app/context";
import type { ArrangeState } from "../arrange/arrangeState";
import type { RegionView } from "../arrange/model";
import { BridgeError } from "../bridge/errors";
import type { PopupItem } from "../ui/PopupMenu";
import type { ProcessedRegion } from "../bridge/regionJobsApi";
import { placementOf, placementOfView, processedRegionStep, type RegionPlacement } from "./processedRegionUndo";
import { RegionJobsController } from "./regionJobsController";
import { regionActionEntries, type RegionActionId } from "./regionActions";
import { jobTitles } from "./regionJobs";
import { mapTime, planWarp, type WarpPlan } from "./warpKeyframes";

const controllers = new WeakMap<AppContext, RegionJobsController>();

/** The page's one region jobs controller. */
export function regionJobsFor(context: AppContext): RegionJobsController {
  let controller = controllers.get(context);
  if (!controller) controllers.set(context, (controller = new RegionJobsController(context)));
  return controller;
}

/** The dialog a region action opened, with the regions it is about. */
export type OpenDialog = { kind: "stretch" | "warp" | "details"; regionIds: string[] } | null;

/** A file name made of the user's names: path separators and control characters become "_". */
export function safeFileName(text: string): string {
  return text.replace(/[\/\\\u0000-\u001f:*?"<>|]/g, "_").trim().slice(0, 120) || "Region";
}

/** What the region actions do: each sends its job, follows it in the jobs list and leaves
    the region list to the pushes that follow. */
export function regionJobFlows(state: ArrangeState) {
  const { context } = state;
  const jobs = regionJobsFor(context);
  const dialog = signal<OpenDialog>(null);
  let dataFolder: Promise<string> | null = null;
  const productDataFolder = () => (dataFolder ??= context.bridge.call<{ path: string }>("fs.getAppSupportDir").then((reply) => reply.path));

  const trackName = (region: RegionView) => state.rows.value.find((row) => row.id === region.trackId)?.name ?? "Track";
  const regionName = (region: RegionView) => trackName(region);

  /** The region plays a new clip now: the old clip's peaks are not needed any more. */
  const forgetPeaksOf = (clipId: string | null) => clipId && state.peaks.forget(clipId);

  /** A finished invert, stretch or warp is one step of the undo history. */
  const pushUndoStep = (kind: "invert" | "stretch" | "warp", before: RegionPlacement | null, after: RegionPlacement | null) => {
    if (before && after) context.history.push(processedRegionStep(jobTitles[kind], before, after, (method, params) => context.bridge.call(method, params)));
  };

  /** The region's processed clip took its place: the old peaks go, and the step is kept. */
  const processed = (kind: "invert" | "stretch", region: RegionView, reply: ProcessedRegion | null | undefined) => {
    if (!reply) return;
    forgetPeaksOf(region.clipId);
    pushUndoStep(kind, placementOf(reply.previousRegion), placementOf(reply.region));
  };

  const invert = async (region: RegionView) =>
    processed("invert", region, await jobs.run("invert", region.id, regionName(region), (jobId) => jobs.api.invertPhase(region.id, jobId)));

  const stretch = async (region: RegionView, factor: number, pitchSemitones: number, quality: "high" | "fast") =>
    processed("stretch", region, await jobs.run("stretch", region.id, regionName(region), (jobId) => jobs.api.timeStretch(region.id, jobId, factor, pitchSemitones, quality)));

  const analyze = (region: RegionView) => jobs.detectTempoAndKey(region.id, region.clipId ?? "", regionName(region));

  /** The beats of the region's clip file, for the warp dialog. */
  const beatsOf = async (region: RegionView): Promise<{ beats: number[]; durationSec: number; filePath: string } | null> => {
    const clips = await context.bridge.call<unknown[]>("clips.getAll");
    const clip = Array.isArray(clips) ? (clips as { id?: string; url?: string }[]).find((c) => c?.id === region.clipId) : undefined;
    if (!clip?.url) return null;
    const reply = await jobs.api.analyzeBeats(clip.url);
    return { beats: reply.beatTimesSec, durationSec: reply.durationSec, filePath: clip.url };
  };

  /** Renders the clip through the plan, imports the result and points the region at it,
      moving its offset and end through the same map. */
  const warp = (region: RegionView, filePath: string, plan: WarpPlan, pitchSemitones: number) =>
    jobs.run("warp", region.id, regionName(region), async () => {
      const folder = `${await productDataFolder()}/Processed Audio/quillmoor_time_warp`;
      await context.bridge.call("fs.ensureDir", { path: folder });
      const output = `${folder}/warp-${Date.now()}-${Math.floor(Math.random() * 1e9).toString(16)}.wav`;
      const rendered = await jobs.api.renderTimeWarp(filePath, output, plan.outputDurationSec, plan.keyframes, pitchSemitones);
      const clipId = `clip-warped-${Date.now().toString(36)}`;
      const imported = await context.bridge.call<{ success: boolean; error?: string }>("clips.import", { filePath: rendered.filePath, clipId });
      if (!imported.success) throw new BridgeError("ERROR", imported.error ?? "The warped audio could not be imported");
      await context.bridge.call("regions.setClipId", { regionId: region.id, clipId });

      const offsetSec = mapTime(plan.keyframes, region.offsetMillis / 1000);
      const endSec = mapTime(plan.keyframes, (region.offsetMillis + region.endMillis - region.startMillis) / 1000);
      const ticksPerMs = (region.endTicks - region.startTicks) / Math.max(1e-9, region.endMillis - region.startMillis);
      const endTicks = region.startTicks + (endSec - offsetSec) * 1000 * ticksPerMs;
      const moved = await context.bridge.call("regions.move", { regionId: region.id, startTicks: region.startTicks, endTicks, clipStartOffsetMillis: offsetSec * 1000 });
      forgetPeaksOf(region.clipId);
      pushUndoStep("warp", placementOfView(region), placementOf(moved));
      return moved;
    });

  /** Exports the region into the data folder, offers it in a save dialog, and deletes the
      staged file once the dialog is answered. */
  const exportAudio = (region: RegionView) =>
    jobs.run("export", region.id, regionName(region), async (jobId) => {
      const folder = `${await productDataFolder()}/Exports`;
      await context.bridge.call("fs.ensureDir", { path: folder });
      const name = `${safeFileName(trackName(region))} - ${safeFileName(region.id)}.wav`;
      const staged = await jobs.api.exportAudio(region.id, jobId, `${folder}/${name}`);
      const saveRequestId = jobId;
      const answered = new Promise<void>((resolve) => {
        const stop = context.pushes.on("fileSaved", (data) => {
          if ((data as { saveRequestId?: string } | null)?.saveRequestId !== saveRequestId) return;
          stop();
          resolve();
        });
      });
      await context.bridge.call("fs.saveFileDialog", { sourcePath: staged.filePath, filename: name, saveRequestId });
      await answered;
      await context.bridge.call("fs.deleteFile", { path: staged.filePath }).catch(() => undefined);
      return staged;
    });

  const open = (action: RegionActionId, regions: RegionView[]) => {
    const first = regions[0];
    if (!first) return;
    switch (action) {
      case "invert": return void invert(first);
      case "analyze": return void analyze(first);
      case "export": return void exportAudio(first);
      case "stretch": return void (dialog.value = { kind: "stretch", regionIds: [first.id] });
      case "warp": return void (dialog.value = { kind: "warp", regionIds: [first.id] });
      case "details": return void (dialog.value = { kind: "details", regionIds: regions.map((r) => r.id) });
    }
  };

  /** The region actions as menu items for `regions` (the "Region actions" button and the
      region context menu show these). */
  const menuItems = (regions: readonly RegionView[]): PopupItem[] => {
    const facts = regions.map((region) => ({ isMidi: region.notes !== null, audioMissing: region.audioMissing, beingProcessed: jobs.isBeingProcessed(region.id) }));
    return regionActionEntries(facts).map((entry) => ({ label: entry.label, unavailableReason: entry.unavailableReason, run: () => open(entry.id, [...regions]) }));
  };

  return { jobs, dialog, open, menuItems, invert, stretch, analyze, beatsOf, warp, exportAudio, planWarp, productDataFolder, trackName };
}

export type RegionJobFlows = ReturnType<typeof regionJobFlows>;
