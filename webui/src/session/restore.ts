import { BridgeError, isObject } from "../bridge/errors";
import { clipPath, SessionDocument } from "./document";
import type { Call } from "./hydrate";

/** How many restore requests are in flight at once: enough to keep the native side busy,
    under the 128 snapshots it keeps for the page to read. */
const IN_FLIGHT = 64;

const PAN_DEPTHS = [-2.5, -3, -4.5, -6];

type Row = Record<string, unknown>;

const rowsOf = (document: SessionDocument, key: string): Row[] =>
  Array.isArray(document[key]) ? (document[key] as unknown[]).filter(isObject) : [];

const numberOf = (value: unknown): number | undefined => (typeof value === "number" && Number.isFinite(value) ? value : undefined);
const ticksOf = (value: unknown): number | undefined => (isObject(value) ? numberOf(value.ticks) : undefined);
const millisOf = (value: unknown): number | undefined => (isObject(value) ? numberOf(value.millis) : undefined);

/** Leaves out the parameters a saved object did not have, so the native defaults apply. */
function defined(params: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(params).filter(([, value]) => value !== undefined && value !== null));
}

/** "clips.import" of a saved clip file, its path made absolute against the session folder. */
export function clipImportOf(clip: Row, projectFolder: string): Record<string, unknown> | null {
  const path = typeof clip.path === "string" ? clip.path : typeof clip.url === "string" ? clip.url : "";
  if (typeof clip.id !== "string" || path === "") return null;
  return { filePath: clipPath(path, projectFolder), clipId: clip.id };
}

/** The region command and its parameters that make a saved region again: "regions.create"
    for audio, "regions.createMidi" for a region that carries MIDI notes. */
export function regionCommandOf(region: Row): { method: string; params: Record<string, unknown> } {
  const common = {
    regionId: region.id,
    trackId: region.trackId === undefined ? undefined : String(region.trackId),
    color: region.color,
    startTicks: ticksOf(region.start),
    endTicks: ticksOf(region.end),
    clipStartOffsetTicks: ticksOf(region.clipStartOffset),
    loopEnabled: region.loopEnabled,
    loopLengthTicks: ticksOf(region.loopLength),
    loopLengthMillis: millisOf(region.loopLength),
    muted: region.muted,
  };
  if (Array.isArray(region.midiNotes))
    return {
      method: "regions.createMidi",
      params: defined({
        ...common,
        linkGroupId: region.linkGroupId,
        midiNotes: region.midiNotes,
        midiControllers: region.midiControllers,
        midiTakes: region.midiTakes,
        activeMidiTake: region.activeMidiTake,
        realTimeProperties: region.realTimeProperties,
        omitMidiContentInResult: true,
      }),
    };
  return {
    method: "regions.create",
    params: defined({
      ...common,
      clipId: region.clipId,
      clipDurationMillis: millisOf(region.clipDuration),
      clipGain: region.clipGain,
      fadeInMs: millisOf(region.fadeIn),
      fadeOutMs: millisOf(region.fadeOut),
      crossfadeInMs: millisOf(region.crossfadeIn),
    }),
  };
}

/** "sends.create" of a saved send (its bypass is set afterwards: creation has none). */
export function sendCreateOf(send: Row): Record<string, unknown> {
  return defined({
    sendId: send.id === undefined ? undefined : String(send.id),
    sourceTrackId: send.sourceTrackId === undefined ? undefined : String(send.sourceTrackId),
    destinationTrackId: send.destinationTrackId === undefined ? undefined : String(send.destinationTrackId),
    slotIndex: send.slotIndex,
    levelDb: send.levelDb,
    preFader: send.preFader,
    pan: send.pan,
    followMainPan: send.followMainPan,
    channelPans: send.channelPans,
  });
}

/** One restore step: the command, and how a failure is named to the user. A step with a
    `regionId` makes that region: its reply is not read, the region list is checked once
    the group is done, and only the regions missing from it are asked for again to learn
    why (thousands of regions would otherwise cost a snapshot read each). */
interface Step {
  method: string;
  params: Record<string, unknown>;
  what: string;
  regionId?: string;
}

/** The commands that restore, in order, what the native side does not read from the
    document: clip files before the regions that play them, then regions, sends, markers,
    the track settings the rows do not carry, and the pan law. Each group may run its
    commands side by side; the groups run one after the other. */
export function restorePlan(document: SessionDocument, projectFolder: string): Step[][] {
  const clips: Step[] = [];
  for (const clip of rowsOf(document, "clips")) {
    const params = clipImportOf(clip, projectFolder);
    if (params) clips.push({ method: "clips.import", params, what: `clip ${String(clip.id)} (${String(params.filePath)})` });
  }

  const regions = rowsOf(document, "regions").map((region) => ({
    ...regionCommandOf(region),
    what: `region ${String(region.id)}`,
    ...(typeof region.id === "string" ? { regionId: region.id } : {}),
  }));

  const sends: Step[] = [];
  const sendBypasses: Step[] = [];
  for (const send of rowsOf(document, "sends")) {
    const params = sendCreateOf(send);
    sends.push({ method: "sends.create", params, what: `send ${String(send.id)}` });
    if (send.bypassed === true)
      sendBypasses.push({ method: "sends.setBypass", params: { sendId: params.sendId, bypassed: true }, what: `bypass of send ${String(send.id)}` });
  }

  const markers = rowsOf(document, "markers").map((marker) => ({
    method: "markers.add",
    params: defined({ markerId: marker.id, name: marker.name, positionTicks: ticksOf(marker.position) }),
    what: `marker ${String(marker.name ?? marker.id)}`,
  }));

  const extras: Step[] = [];
  for (const row of rowsOf(document, "tracks")) {
    const master = typeof row.type === "string" && row.type.toLowerCase() === "master";
    const trackId = master ? "999" : row.id === undefined ? "" : String(row.id);
    if (trackId === "") continue;
    if (row.automationTrim === true)
      extras.push({ method: "tracks.setAutomationTrim", params: { trackId, automationTrim: true }, what: `automation trim of track ${trackId}` });
    if (!master && isObject(row.realTimeProperties))
      extras.push({
        method: "tracks.setRealTimeProperties",
        params: { trackId, realTimeProperties: row.realTimeProperties },
        what: `real-time settings of track ${trackId}`,
      });
  }
  const depth = numberOf(document.panDepthDb);
  if (depth !== undefined && PAN_DEPTHS.includes(depth))
    extras.push({ method: "mix.setPanDepth", params: { depthDb: depth }, what: "pan law" });

  return [clips, regions, sends, sendBypasses, markers, extras].filter((group) => group.length > 0);
}

/** Runs the restore plan in the fresh Edit of a load. A refused step does not stop the load: it is named in the
    answer, in the native side's words, and the rest of the session is restored.
    `callUnread` may leave a reply's snapshot unread (see `Step`). */
export async function restoreSession(
  call: Call,
  plan: Step[][],
  progress: (done: number, total: number) => void,
  callUnread: Call = call,
): Promise<string[]> {
  const failures: string[] = [];
  const total = plan.reduce((n, group) => n + group.length, 0);
  // At most about 200 progress updates: each one redraws the progress dialog.
  const progressStep = Math.max(1, Math.floor(total / 200));
  let done = 0;
  const run = async (step: Step, send: Call) => {
    try {
      const refusal = refusalOf(await send(step.method, step.params));
      if (refusal) failures.push(`${step.what}: ${refusal}`);
    } catch (error) {
      failures.push(`${step.what}: ${error instanceof BridgeError || error instanceof Error ? error.message : String(error)}`);
    }
  };
  for (const group of plan) {
    let next = 0;
    const worker = async () => {
      while (next < group.length) {
        const step = group[next++];
        await run(step, step.regionId ? callUnread : call);
        if (++done % progressStep === 0 || done === total) progress(done, total);
      }
    };
    await Promise.all(Array.from({ length: Math.min(IN_FLIGHT, group.length) }, worker));

    const regionSteps = group.filter((step) => step.regionId);
    if (regionSteps.length > 0 && callUnread !== call) {
      // The regions go into the fresh Edit of the load: as many as were asked for means every
      // one was made, and the whole list need not be read.
      if ((await regionCountOf(call)) === regionSteps.length) continue;
      const made = new Set((await regionIdsOf(call)) ?? []);
      // Asked again with the reply read: a refusal names its reason; a success has made it.
      for (const step of regionSteps) if (!made.has(step.regionId!)) await run(step, call);
    }
  }
  return failures;
}

async function regionCountOf(call: Call): Promise<number | null> {
  const answer = await call("regions.getCount").catch(() => null);
  return isObject(answer) && typeof answer.count === "number" ? answer.count : null;
}

async function regionIdsOf(call: Call): Promise<string[] | null> {
  const list = await call("regions.getAll").catch(() => null);
  return Array.isArray(list) ? list.filter(isObject).map((region) => String(region.id)) : null;
}

/** A {"success": false, "error"} answer's reason (file and clip commands answer so). */
function refusalOf(answer: unknown): string | null {
  if (!isObject(answer) || answer.success !== false) return null;
  const error = answer.error;
  return typeof error === "string" ? error : isObject(error) && typeof error.message === "string" ? error.message : "refused";
}
