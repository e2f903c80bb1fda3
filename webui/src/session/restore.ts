import type { BridgeApi } from "../bridge/api";
import { BridgeError, INLINE_BUDGET_BYTES, isObject, utf8Length } from "../bridge/errors";
import type { AudioRegionParams, BatchRegion, MidiRegionParams } from "../bridge/families/regions";
import type { SendCreateParams } from "../bridge/families/sends";
import { clipPath, SessionDocument } from "./document";
import { playbackOperationsToRestore } from "../midi/realTimeActions";

/** How many restore requests are in flight at once: enough to keep the native side busy,
    under the 128 snapshots it keeps for the page to read. */
const IN_FLIGHT = 64;

/** Room in a region batch's request for everything but its regions: the method, the id
    and the brackets. */
const BATCH_ALLOWANCE_BYTES = 128;

const PAN_DEPTHS = [-2.5, -3, -4.5, -6];

type Row = Record<string, unknown>;

const rowsOf = (document: SessionDocument, key: string): Row[] =>
  Array.isArray(document[key]) ? (document[key] as unknown[]).filter(isObject) : [];

const numberOf = (value: unknown): number | undefined => (typeof value === "number" && Number.isFinite(value) ? value : undefined);
const ticksOf = (value: unknown): number | undefined => (isObject(value) ? numberOf(value.ticks) : undefined);
const millisOf = (value: unknown): number | undefined => (isObject(value) ? numberOf(value.millis) : undefined);

const flagOf = (value: unknown): boolean | undefined => (typeof value === "boolean" ? value : undefined);

/** Leaves out the parameters a saved object did not have, so the native defaults apply. */
function defined<T extends object>(params: T): T {
  return Object.fromEntries(Object.entries(params).filter(([, value]) => value !== undefined && value !== null)) as T;
}

/** A saved value as text, or undefined. */
const textOf = (value: unknown): string | undefined => (value === undefined || value === null ? undefined : String(value));

/** The import of a saved clip file, its path made absolute against the session folder. */
export function clipImportOf(clip: Row, projectFolder: string): { filePath: string; clipId: string } | null {
  const path = typeof clip.path === "string" ? clip.path : typeof clip.url === "string" ? clip.url : "";
  if (typeof clip.id !== "string" || path === "") return null;
  return { filePath: clipPath(path, projectFolder), clipId: clip.id };
}

/** What makes a saved region again: an audio region, or a MIDI region for one that carries
    MIDI notes. */
export type RegionCommand = { kind: "audio"; params: AudioRegionParams } | { kind: "midi"; params: MidiRegionParams };

export function regionCommandOf(region: Row): RegionCommand {
  const common = {
    regionId: textOf(region.id),
    trackId: textOf(region.trackId),
    color: textOf(region.color),
    startTicks: ticksOf(region.start),
    endTicks: ticksOf(region.end),
    clipStartOffsetTicks: ticksOf(region.clipStartOffset),
    loopEnabled: flagOf(region.loopEnabled),
    loopLengthTicks: ticksOf(region.loopLength),
    loopLengthMillis: millisOf(region.loopLength),
    muted: flagOf(region.muted),
  };
  if (Array.isArray(region.midiNotes))
    return {
      kind: "midi",
      params: defined({
        ...common,
        linkGroupId: textOf(region.linkGroupId),
        midiNotes: region.midiNotes,
        midiControllers: region.midiControllers,
        midiTakes: region.midiTakes,
        activeMidiTake: numberOf(region.activeMidiTake),
        realTimeProperties: region.realTimeProperties,
        omitMidiContentInResult: true,
      }),
    };
  return {
    kind: "audio",
    params: defined({
      ...common,
      clipId: textOf(region.clipId),
      clipDurationMillis: millisOf(region.clipDuration),
      clipGain: numberOf(region.clipGain),
      fadeInMs: millisOf(region.fadeIn),
      fadeOutMs: millisOf(region.fadeOut),
      crossfadeInMs: millisOf(region.crossfadeIn),
    }),
  };
}

/** A saved send as it is created again (its bypass is set afterwards: creation has none). */
export function sendCreateOf(send: Row): SendCreateParams {
  return defined({
    sendId: textOf(send.id),
    sourceTrackId: textOf(send.sourceTrackId),
    destinationTrackId: textOf(send.destinationTrackId),
    slotIndex: numberOf(send.slotIndex),
    levelDb: numberOf(send.levelDb),
    preFader: flagOf(send.preFader),
    pan: numberOf(send.pan),
    followMainPan: flagOf(send.followMainPan),
    channelPans: Array.isArray(send.channelPans) ? (send.channelPans as number[]) : undefined,
  });
}

/** One restore step: what it sends, how a failure is named to the user, and how many of
    the load's items it restores. A step with `refusalsOf` reads its own failures from its
    answer (a batch of regions names the ones it refused). */
interface Step {
  send: (api: BridgeApi) => Promise<unknown>;
  what: string;
  items?: number;
  refusalsOf?: (answer: unknown) => string[];
}

/** The saved regions in batches of "regions.createBatch", each request within the inline
    budget; a region too large for that budget alone goes in a batch of its own (the
    bridge then hands it over as a request file). */
export function regionBatchesOf(rows: Row[]): { rows: Row[]; regions: BatchRegion[] }[] {
  const batches: { rows: Row[]; regions: BatchRegion[] }[] = [];
  let batch: { rows: Row[]; regions: BatchRegion[] } = { rows: [], regions: [] };
  let bytes = BATCH_ALLOWANCE_BYTES;
  for (const row of rows) {
    const command = regionCommandOf(row);
    const region: BatchRegion = { kind: command.kind, ...command.params };
    const size = utf8Length(JSON.stringify(region)) + 1;
    if (batch.rows.length > 0 && bytes + size > INLINE_BUDGET_BYTES) {
      batches.push(batch);
      batch = { rows: [], regions: [] };
      bytes = BATCH_ALLOWANCE_BYTES;
    }
    batch.rows.push(row);
    batch.regions.push(region);
    bytes += size;
  }
  if (batch.rows.length > 0) batches.push(batch);
  return batches;
}

function regionBatchStep({ rows, regions }: { rows: Row[]; regions: BatchRegion[] }): Step {
  return {
    send: (api) => api.regions.createBatch(regions),
    what: rows.length === 1 ? `region ${String(rows[0].id)}` : `${rows.length} regions`,
    items: rows.length,
    refusalsOf: (answer) => {
      if (!isObject(answer) || answer.success !== true || !Array.isArray(answer.refused)) return [`${rows.length} regions: the program gave no answer the page understands`];
      return answer.refused.filter(isObject).map((refused) => {
        const index = typeof refused.index === "number" ? refused.index : -1;
        const id = index >= 0 && index < rows.length ? rows[index].id : refused.regionId;
        const error = refused.error;
        const message = isObject(error) && typeof error.message === "string" ? error.message : "refused";
        return `region ${String(id)}: ${message}`;
      });
    },
  };
}

/** What restores, in order, what the native side does not read from the document: clip
    files before the regions that play them, then regions, sends, markers, the track
    settings the rows do not carry, and the pan law. Each group may run its steps side by
    side; the groups run one after the other. */
export function restorePlan(document: SessionDocument, projectFolder: string): Step[][] {
  const clips: Step[] = [];
  for (const clip of rowsOf(document, "clips")) {
    const params = clipImportOf(clip, projectFolder);
    if (params) clips.push({ send: (api) => api.clips.import(params.filePath, params.clipId), what: `the audio file ${params.filePath}` });
  }

  const regions: Step[] = regionBatchesOf(rowsOf(document, "regions")).map(regionBatchStep);

  // Playback MIDI is never saved: regions heard through real-time properties get it again.
  const playbackOps = playbackOperationsToRestore(rowsOf(document, "regions"));
  const playback: Step[] = playbackOps.length > 0 ? [{ send: (api) => api.regions.setPlaybackMidi(playbackOps), what: "real-time settings of MIDI regions" }] : [];

  const sends: Step[] = [];
  const sendBypasses: Step[] = [];
  for (const send of rowsOf(document, "sends")) {
    const params = sendCreateOf(send);
    sends.push({ send: (api) => api.sends.create(params), what: `send ${String(send.id)}` });
    if (send.bypassed === true && params.sendId !== undefined) {
      const sendId = params.sendId;
      sendBypasses.push({ send: (api) => api.sends.setBypass(sendId, true), what: `bypass of send ${String(send.id)}` });
    }
  }

  const markers: Step[] = rowsOf(document, "markers").map((marker) => ({
    send: (api: BridgeApi) => api.markers.add(textOf(marker.name), ticksOf(marker.position), textOf(marker.id)),
    what: `marker ${String(marker.name ?? marker.id)}`,
  }));

  const extras: Step[] = [];
  for (const row of rowsOf(document, "tracks")) {
    const master = typeof row.type === "string" && row.type.toLowerCase() === "master";
    const trackId = master ? "999" : row.id === undefined ? "" : String(row.id);
    if (trackId === "") continue;
    if (row.automationTrim === true)
      extras.push({ send: (api) => api.tracks.setAutomationTrim(trackId, true), what: `automation trim of track ${trackId}` });
    if (!master && isObject(row.realTimeProperties)) {
      const properties = row.realTimeProperties;
      extras.push({ send: (api) => api.tracks.setRealTimeProperties(trackId, properties), what: `real-time settings of track ${trackId}` });
    }
  }
  const depth = numberOf(document.panDepthDb);
  if (depth !== undefined && PAN_DEPTHS.includes(depth)) extras.push({ send: (api) => api.mix.setPanDepth(depth), what: "pan law" });

  return [clips, regions, playback, sends, sendBypasses, markers, extras].filter((group) => group.length > 0);
}

/** Runs the restore plan in the fresh Edit of a load. A refused step does not stop the load: it is named in the
    answer, in the native side's words, and the rest of the session is restored. */
export async function restoreSession(api: BridgeApi, plan: Step[][], progress: (done: number, total: number) => void): Promise<string[]> {
  const failures: string[] = [];
  const total = plan.reduce((n, group) => group.reduce((m, step) => m + (step.items ?? 1), n), 0);
  // At most about 200 progress updates: each one redraws the progress dialog.
  const progressStep = Math.max(1, Math.floor(total / 200));
  let done = 0;
  let shown = 0;
  const run = async (step: Step) => {
    try {
      const answer = await step.send(api);
      if (step.refusalsOf) failures.push(...step.refusalsOf(answer));
      else {
        const refusal = refusalOf(answer);
        if (refusal) failures.push(`${step.what}: ${refusal}`);
      }
    } catch (error) {
      failures.push(`${step.what}: ${error instanceof BridgeError || error instanceof Error ? error.message : String(error)}`);
    }
  };
  for (const group of plan) {
    let next = 0;
    const worker = async () => {
      while (next < group.length) {
        const step = group[next++];
        await run(step);
        done += step.items ?? 1;
        if (done - shown >= progressStep || done === total) progress((shown = done), total);
      }
    };
    await Promise.all(Array.from({ length: Math.min(IN_FLIGHT, group.length) }, worker));
  }
  return failures;
}

/** A {"success": false, "error"} answer's reason (file and clip commands answer so). */
function refusalOf(answer: unknown): string | null {
  if (!isObject(answer) || answer.success !== false) return null;
  const error = answer.error;
  return typeof error === "string" ? error : isObject(error) && typeof error.message === "string" ? error.message : "refused";
}
