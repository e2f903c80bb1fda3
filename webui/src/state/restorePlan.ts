import { isObject } from "../bridge/errors";
import { regionCommandOf, sendCreateOf } from "../session/restore";
import {
  idOf, MASTER_TRACK_ID, sameState, sameValue, type Json, type LoopRange, type Scope, type ScopeState, type TransportRecord,
} from "./sessionScope";

/** One command of a restore, and how a refusal of it is named. */
export interface RestoreStep {
  method: string;
  params: Json;
  what: string;
}

/** The commands of one phase: groups run one after the other, the commands of a group
    side by side. */
export type PhaseSteps = RestoreStep[][];

/** A phase of a restore: the commands that take the current state one part of the way
    back to the target. The restore reads the state again after every phase that sent
    something, so each phase plans against what the earlier ones left (a moved region
    changes its neighbours' fades, a track's colour its regions'). */
export interface RestorePhase {
  name: string;
  plan: (target: ScopeState, current: ScopeState) => PhaseSteps;
}

const step = (method: string, params: object, what: string): RestoreStep => ({ method, params: { ...params } as Json, what });
const nonEmpty = (groups: RestoreStep[][]): PhaseSteps => groups.filter((group) => group.length > 0);
const byId = (list: Json[]) => new Map(list.map((item) => [idOf(item), item]));
const differs = (a: Json, b: Json | undefined, field: string) => b === undefined || !sameValue(a[field], b[field]);
const text = (value: unknown) => (value === undefined || value === null ? "" : String(value));
const isMaster = (row: Json) => idOf(row) === MASTER_TRACK_ID || row.type === "master";
const isBus = (row: Json) => row.type === "bus" || row.isBus === true;
const nameOf = (row: Json) => text(row.name) || `track ${idOf(row)}`;
const numberAt = (value: unknown, key: string): number | undefined =>
  isObject(value) && typeof value[key] === "number" ? (value[key] as number) : undefined;

//==============================================================================
// Tracks: recreate the missing ones with their ids, set what differs on every row, put
// the rows in order, then delete the added ones (their lanes first, so none stays stored
// under a deleted track).

function trackCreation(row: Json, index: number): RestoreStep {
  const trackId = idOf(row);
  if (isBus(row))
    return step("buses.create", { busId: trackId, name: text(row.name), channelCount: Number(row.channelCount ?? 2) }, `recreating ${nameOf(row)}`);
  return step(
    "tracks.create",
    {
      id: trackId,
      type: text(row.type) || "audio",
      name: text(row.name),
      index,
      ...(row.color ? { color: text(row.color) } : {}),
      ...(row.timeBase ? { timeBase: text(row.timeBase) } : {}),
      channelCount: Number(row.channelCount ?? 1),
      automationMode: text(row.automationMode) || "read",
    },
    `recreating ${nameOf(row)}`,
  );
}

/** The setters that bring a row's settings from `now` (undefined: a row just made) to `row`. */
export function trackSettingSteps(row: Json, now: Json | undefined): RestoreStep[] {
  const trackId = idOf(row);
  const what = (setting: string) => `${setting} of ${nameOf(row)}`;
  const steps: RestoreStep[] = [];
  const when = (field: string, make: () => RestoreStep) => differs(row, now, field) && steps.push(make());

  if (isMaster(row)) {
    when("faderGain", () => step("tracks.setGain", { trackId, gainDb: Number(row.faderGain) }, what("volume")));
    when("automationMode", () => step("tracks.setAutomationMode", { trackId, automationMode: text(row.automationMode) }, what("automation mode")));
    when("automationTrim", () => step("tracks.setAutomationTrim", { trackId, automationTrim: row.automationTrim === true }, what("automation trim")));
    return steps;
  }

  // Name, type, colour, time base, width and mode come with a recreated track.
  if (now !== undefined) {
    when("name", () => step("tracks.setName", { trackId, name: text(row.name) }, what("name")));
    // An empty colour clears one the edit gave.
    when("color", () => step("tracks.setColor", { trackId, color: row.color ? text(row.color) : "" }, what("colour")));
    when("automationMode", () => step("tracks.setAutomationMode", { trackId, automationMode: text(row.automationMode) }, what("automation mode")));
  }
  when("faderGain", () => step("tracks.setGain", { trackId, gainDb: Number(row.faderGain ?? 0) }, what("volume")));
  if (Number(row.channelCount ?? 1) >= 2) {
    const pans = Array.isArray(row.channelPans) ? row.channelPans.map(Number) : [-1, 1];
    const nowPans = now && Array.isArray(now.channelPans) ? now.channelPans.map(Number) : [];
    pans.slice(0, 2).forEach((pan, channelIndex) => {
      if (now === undefined || !sameValue(pan, nowPans[channelIndex]))
        steps.push(step("tracks.setPan", { trackId, pan, channelIndex }, what(channelIndex === 0 ? "left pan" : "right pan")));
    });
  } else when("pan", () => step("tracks.setPan", { trackId, pan: Number(row.pan ?? 0), channelIndex: -1 }, what("pan")));
  when("isMuted", () => step("tracks.setMute", { trackId, muted: row.isMuted === true }, what("mute")));
  when("isSoloed", () => step("tracks.setSolo", { trackId, soloed: row.isSoloed === true }, what("solo")));
  when("isSoloSafe", () => step("tracks.setSoloSafe", { trackId, soloSafe: row.isSoloSafe === true }, what("solo safe")));
  when("automationTrim", () => step("tracks.setAutomationTrim", { trackId, automationTrim: row.automationTrim === true }, what("automation trim")));
  if (differs(row, now, "panLink") || differs(row, now, "panInverse"))
    steps.push(step("tracks.setPanLink", { trackId, link: row.panLink === true, inverse: row.panInverse === true }, what("pan link")));
  if (isObject(row.realTimeProperties))
    when("realTimeProperties", () => step("tracks.setRealTimeProperties", { trackId, realTimeProperties: row.realTimeProperties }, what("real-time settings")));
  when("inputRouting", () => step("tracks.setInputRouting", isObject(row.inputRouting) ? { trackId, routing: row.inputRouting } : { trackId }, what("input")));
  when("outputRouting", () => step("tracks.setOutputRouting", isObject(row.outputRouting) ? { trackId, routing: row.outputRouting } : { trackId }, what("output")));
  return steps;
}

const laneIdsOf = (row: Json): string[] => (Array.isArray(row.automationLanes) ? row.automationLanes.filter(isObject).map(idOf) : []);

function planTracks(target: ScopeState, current: ScopeState): PhaseSteps {
  if (!target.tracks || !current.tracks) return [];
  const now = byId(current.tracks);
  const wanted = byId(target.tracks);
  const order = target.tracks.filter((row) => !isMaster(row));

  const creations = target.allTracks ? order.flatMap((row, index) => (now.has(idOf(row)) ? [] : [trackCreation(row, index)])) : [];
  const settings = target.tracks.filter((row) => target.allTracks || now.has(idOf(row))).flatMap((row) => trackSettingSteps(row, now.get(idOf(row))));

  // With every row in the scope they go in order (the master stays last); recreated rows
  // are placed by their index already, but rows the user moved since need the batch.
  const currentOrder = current.tracks.filter((row) => !isMaster(row) && wanted.has(idOf(row))).map(idOf);
  const wantedOrder = order.map(idOf);
  const reorder =
    target.allTracks && order.length > 1 && (creations.length > 0 || !sameValue(currentOrder, wantedOrder))
      ? [step("tracks.reorderBatch", { trackIds: wantedOrder }, "the order of the tracks")]
      : [];

  const deletions: RestoreStep[] = [];
  for (const row of target.allTracks ? current.tracks : []) {
    if (isMaster(row) || wanted.has(idOf(row))) continue;
    for (const laneId of laneIdsOf(row)) deletions.push(step("automation.deleteLane", { laneId }, `a lane of ${nameOf(row)}`));
    deletions.push(step(isBus(row) ? "buses.delete" : "tracks.delete", { trackId: idOf(row) }, `removing ${nameOf(row)}`));
  }
  return nonEmpty([creations, settings, reorder, deletions]);
}

//==============================================================================
// Sends: delete the added ones, recreate the missing ones with their ids, then set what
// differs; a send to another destination is made again.

function sendSettingSteps(send: Json, now: Json): RestoreStep[] {
  const sendId = idOf(send);
  const what = (setting: string) => `${setting} of a send`;
  const steps: RestoreStep[] = [];
  if (differs(send, now, "sourceTrackId"))
    steps.push(step("sends.transfer", { sendId, newSourceTrackId: text(send.sourceTrackId), newSlotIndex: Number(send.slotIndex ?? 0) }, what("source")));
  else if (differs(send, now, "slotIndex")) steps.push(step("sends.move", { sendId, newSlotIndex: Number(send.slotIndex ?? 0) }, what("place")));
  if (differs(send, now, "preFader")) steps.push(step("sends.setPreFader", { sendId, preFader: send.preFader === true }, what("pre-fader switch")));
  if (differs(send, now, "followMainPan"))
    steps.push(step("sends.setFollowMainPan", { sendId, followMainPan: send.followMainPan === true }, what("pan follow")));
  if (differs(send, now, "levelDb")) steps.push(step("sends.setLevel", { sendId, levelDb: Number(send.levelDb ?? 0) }, what("level")));
  if (differs(send, now, "channelPans") && Array.isArray(send.channelPans))
    steps.push(step("sends.setChannelPans", { sendId, channelPans: send.channelPans.map(Number) }, what("pan")));
  if (differs(send, now, "bypassed")) steps.push(step("sends.setBypass", { sendId, bypassed: send.bypassed === true }, what("bypass")));
  return steps;
}

function planSends(target: ScopeState, current: ScopeState): PhaseSteps {
  if (!target.sends || !current.sends) return [];
  const now = byId(current.sends);
  const wanted = byId(target.sends);
  const remade = (send: Json) => {
    const other = now.get(idOf(send));
    return other !== undefined && differs(send, other, "destinationTrackId");
  };

  const deletions = current.sends
    .filter((send) => !wanted.has(idOf(send)) || remade(wanted.get(idOf(send))!))
    .map((send) => step("sends.delete", { sendId: idOf(send) }, "removing a send"));
  const missing = target.sends.filter((send) => !now.has(idOf(send)) || remade(send));
  const creations = missing.map((send) => step("sends.create", sendCreateOf(send), "recreating a send"));
  const bypasses = missing
    .filter((send) => send.bypassed === true)
    .map((send) => step("sends.setBypass", { sendId: idOf(send), bypassed: true }, "bypass of a send"));
  const settings = target.sends.filter((send) => now.has(idOf(send)) && !remade(send)).flatMap((send) => sendSettingSteps(send, now.get(idOf(send))!));
  return nonEmpty([deletions, creations, bypasses, settings]);
}

//==============================================================================
// Lanes, as the rows carry them: every lane that differs is stored whole again, the
// added ones are deleted.

function planLanes(target: ScopeState, current: ScopeState): PhaseSteps {
  if (!target.tracks || !current.tracks) return [];
  const now = byId(current.tracks);
  const steps: RestoreStep[] = [];
  for (const row of target.tracks) {
    const lanes = Array.isArray(row.automationLanes) ? row.automationLanes.filter(isObject) : [];
    const nowRow = now.get(idOf(row));
    const nowLanes = byId(nowRow && Array.isArray(nowRow.automationLanes) ? nowRow.automationLanes.filter(isObject) : []);
    const kept = new Set(lanes.map(idOf));
    for (const [laneId] of nowLanes) if (!kept.has(laneId)) steps.push(step("automation.deleteLane", { laneId }, `a lane of ${nameOf(row)}`));
    for (const lane of lanes) {
      const stored = nowLanes.get(idOf(lane));
      if (!stored || !sameValue(lane, stored)) steps.push(step("automation.setLane", { lane }, `a lane of ${nameOf(row)}`));
    }
  }
  return nonEmpty([steps]);
}

//==============================================================================
// Regions, in three phases: where they are (delete the added ones, take moved ones
// back, recreate the removed ones in timeline order), then their settings, then fades.
// No command of them drops a crossfade that the state before and the state after share.

const ticksOf = (region: Json, key: string) => numberAt(region[key], "ticks") ?? 0;
const isMidi = (region: Json) => Array.isArray(region.midiNotes);

function planRegionPlaces(target: ScopeState, current: ScopeState): PhaseSteps {
  if (!target.regions || !current.regions) return [];
  const now = byId(current.regions);
  const wanted = byId(target.regions);

  // A region that was a placeholder for a missing file (before Locate…) cannot be pointed
  // at that file again: it is made again as the placeholder it was.
  const placeholderAgain = (region: Json) => {
    const was = wanted.get(idOf(region));
    return was !== undefined && was.audioMissing === true && region.audioMissing !== true;
  };
  const remade = new Set(current.regions.filter(placeholderAgain).map(idOf));
  const deletions = current.regions
    .filter((region) => !wanted.has(idOf(region)) || remade.has(idOf(region)))
    .map((region) => step("regions.delete", { regionId: idOf(region) }, "removing a region"));

  const transfers: RestoreStep[] = [];
  const moves: Json[] = [];
  // A batch drops the crossfade into a region whose left partner stays put, even where its
  // start still meets that partner; a region that keeps its start and its crossfade moves
  // on its own, which keeps the crossfade throughout. Shortened ones go first, lengthened
  // ones once everything else has its place, so neither cuts another region.
  const shortened: RestoreStep[] = [];
  const lengthened: RestoreStep[] = [];
  const offsets: RestoreStep[] = [];
  const clips: RestoreStep[] = [];
  for (const region of target.regions) {
    const was = now.get(idOf(region));
    if (!was || remade.has(idOf(region))) continue;
    const regionId = idOf(region);
    const startTicks = ticksOf(region, "start");
    const endTicks = ticksOf(region, "end");
    if (differs(region, was, "trackId"))
      transfers.push(step("regions.transfer", { regionId, newTrackId: text(region.trackId), startTicks, endTicks }, "moving a region back to its track"));
    else if (region.crossfadeIn && was.crossfadeIn && !differs(region, was, "start") && differs(region, was, "end"))
      (endTicks < ticksOf(was, "end") ? shortened : lengthened).push(step("regions.move", { regionId, startTicks, endTicks }, "the end of a region"));
    else if (differs(region, was, "start") || differs(region, was, "end")) moves.push({ regionId, startTicks, endTicks });
    if (differs(region, was, "clipStartOffset")) {
      const offset = isMidi(region)
        ? { clipStartOffsetTicks: numberAt(region.clipStartOffset, "ticks") ?? 0 }
        : { clipStartOffsetMillis: numberAt(region.clipStartOffset, "millis") ?? 0 };
      offsets.push(step("regions.move", { regionId, startTicks, endTicks, ...offset }, "the start of a region"));
    }
    if (region.clipId && differs(region, was, "clipId")) clips.push(step("regions.setClipId", { regionId, clipId: text(region.clipId) }, "the file of a region"));
  }
  const batch = moves.length > 0 ? [step("regions.moveBatch", { moves }, "moving regions back")] : [];

  const recreations = target.regions
    .filter((region) => !now.has(idOf(region)) || remade.has(idOf(region)))
    .sort((a, b) => ticksOf(a, "start") - ticksOf(b, "start"))
    .map((region) => {
      const { kind, params } = regionCommandOf(region);
      return step(kind === "midi" ? "regions.createMidi" : "regions.create", params, "recreating a region");
    });
  // A crossfade needs its left partner: those regions come after the rest, in timeline order.
  const plain = recreations.filter((s) => s.params.crossfadeInMs === undefined);
  const crossfaded = recreations.filter((s) => s.params.crossfadeInMs !== undefined);
  return nonEmpty([deletions, shortened, transfers, batch, lengthened, offsets, clips, plain, ...crossfaded.map((s) => [s])]);
}

function planRegionSettings(target: ScopeState, current: ScopeState): PhaseSteps {
  if (!target.regions || !current.regions) return [];
  const now = byId(current.regions);
  const steps: RestoreStep[] = [];
  for (const region of target.regions) {
    const was = now.get(idOf(region));
    if (!was) continue;
    const regionId = idOf(region);
    if (differs(region, was, "crossfadeIn"))
      steps.push(step("regions.setCrossfade", { regionId, crossfadeMs: numberAt(region.crossfadeIn, "millis") ?? 0 }, "a crossfade"));
    if (differs(region, was, "clipGain")) steps.push(step("regions.setGain", { regionId, gainDb: Number(region.clipGain ?? 0) }, "the gain of a region"));
    if (differs(region, was, "muted")) steps.push(step("regions.setMute", { regionId, muted: region.muted === true }, "the mute of a region"));
    if (differs(region, was, "loopEnabled") || differs(region, was, "loopLength")) {
      const length = isObject(region.loopLength) ? { loopLengthTicks: numberAt(region.loopLength, "ticks") ?? 0 } : {};
      steps.push(step("regions.setLoop", { regionId, loopEnabled: region.loopEnabled === true, ...length }, "the loop of a region"));
    }
    if (differs(region, was, "color")) steps.push(step("regions.setColor", { regionId, color: region.color ? text(region.color) : "none" }, "the colour of a region"));
    if (isMidi(region) && typeof region.activeMidiTake === "number" && differs(region, was, "activeMidiTake"))
      steps.push(step("regions.selectMidiTake", { regionId, takeIndex: region.activeMidiTake }, "the take of a region"));
  }
  return nonEmpty([steps]);
}

function planRegionFades(target: ScopeState, current: ScopeState): PhaseSteps {
  if (!target.regions || !current.regions) return [];
  const now = byId(current.regions);
  const steps: RestoreStep[] = [];
  for (const region of target.regions) {
    const was = now.get(idOf(region));
    if (!was || isMidi(region) || (!differs(region, was, "fadeIn") && !differs(region, was, "fadeOut"))) continue;
    // A fade hidden behind a crossfade half is the crossfade's: -1 leaves it alone.
    const fade = (key: string) => (differs(region, was, key) ? (numberAt(region[key], "millis") ?? 0) : -1);
    const fadeInMs = region.crossfadeIn ? -1 : fade("fadeIn");
    const fadeOutMs = fade("fadeOut");
    if (fadeInMs >= 0 || fadeOutMs >= 0) steps.push(step("regions.setFade", { regionId: idOf(region), fadeInMs, fadeOutMs }, "the fades of a region"));
  }
  return nonEmpty([steps]);
}

//==============================================================================

function planMarkers(target: ScopeState, current: ScopeState): PhaseSteps {
  if (!target.markers || !current.markers) return [];
  const now = byId(current.markers);
  const wanted = byId(target.markers);
  const deletions = current.markers
    .filter((marker) => !wanted.has(idOf(marker)))
    .map((marker) => step("markers.delete", { markerId: idOf(marker) }, `removing marker ${text(marker.name)}`));
  const changes = target.markers.flatMap((marker) => {
    const was = now.get(idOf(marker));
    const positionTicks = numberAt(marker.position, "ticks") ?? 0;
    if (!was) return [step("markers.add", { markerId: idOf(marker), name: text(marker.name), positionTicks }, `marker ${text(marker.name)}`)];
    if (!differs(marker, was, "name") && !differs(marker, was, "position")) return [];
    return [step("markers.update", { markerId: idOf(marker), name: text(marker.name), positionTicks }, `marker ${text(marker.name)}`)];
  });
  return nonEmpty([deletions, changes]);
}

const sameRange = (a: LoopRange | null, b: LoopRange | null) => sameValue(a, b);

export function transportSteps(target: TransportRecord, now: TransportRecord): RestoreStep[] {
  const steps: RestoreStep[] = [];
  if (!sameValue(target.tempoBpm, now.tempoBpm)) steps.push(step("transport.setTempo", { bpm: target.tempoBpm }, "the tempo"));
  if (target.numerator !== now.numerator || target.denominator !== now.denominator)
    steps.push(step("transport.setTimeSignature", { numerator: target.numerator, denominator: target.denominator }, "the time signature"));
  if (sameRange(target.loop, now.loop) && sameRange(target.remembered, now.remembered)) return steps;
  const range = target.loop ?? target.remembered;
  if (range === null) steps.push(step("transport.clearLoop", {}, "the loop range"));
  else {
    steps.push(step("transport.setLoop", { startTicks: range.startTicks, endTicks: range.endTicks }, "the loop range"));
    if (target.loop === null) steps.push(step("transport.setLoopEnabled", { enabled: false }, "the loop switch"));
  }
  return steps;
}

function planTransport(target: ScopeState, current: ScopeState): PhaseSteps {
  if (!target.transport || !current.transport) return [];
  return nonEmpty([transportSteps(target.transport, current.transport)]);
}

function planPanLaw(target: ScopeState, current: ScopeState): PhaseSteps {
  if (target.panDepth === null || current.panDepth === null || target.panDepth === current.panDepth) return [];
  return [[step("mix.setPanDepth", { depthDb: target.panDepth }, "the pan law")]];
}

/** The phases of a restore, in the order they run. */
export const RESTORE_PHASES: RestorePhase[] = [
  { name: "tracks", plan: planTracks },
  { name: "sends", plan: planSends },
  { name: "lanes", plan: planLanes },
  { name: "region places", plan: planRegionPlaces },
  { name: "region settings", plan: planRegionSettings },
  { name: "region fades", plan: planRegionFades },
  { name: "markers", plan: planMarkers },
  { name: "transport", plan: planTransport },
  { name: "pan law", plan: planPanLaw },
];

//==============================================================================

export type Call = (method: string, params: Json) => Promise<unknown>;

/** How a restore went: whether the scope came back as recorded, else the first refused
    command and its reason (or that the lists did not come back). */
export interface RestoreOutcome {
  ok: boolean;
  /** The state read back last. */
  state: ScopeState;
  refused: RestoreStep | null;
  reason: string;
}

/** How many commands of one group are in flight at once. */
const SIDE_BY_SIDE = 16;

/** A {"success": false, "error"} reply's reason (file, clip and delete commands answer so). */
function refusalOf(reply: unknown): string | null {
  if (!isObject(reply) || reply.success !== false) return null;
  const error = reply.error;
  return typeof error === "string" ? error : isObject(error) && typeof error.message === "string" ? error.message : "refused";
}

/** Brings a scope back to `target`: reads what it holds now, then runs every phase's
    commands, reading again after each phase that sent one, and compares what came back.
    A refused command does not stop the rest; the outcome names the first. Running it
    again after a failure is safe: only differences are sent. */
export async function restoreTo(target: ScopeState, scope: Scope, read: (scope: Scope) => Promise<ScopeState>, call: Call): Promise<RestoreOutcome> {
  let current = await read(scope);
  let refused: RestoreStep | null = null;
  let reason = "";
  const run = async (command: RestoreStep) => {
    try {
      const refusal = refusalOf(await call(command.method, command.params));
      if (refusal !== null) throw new Error(refusal);
    } catch (error) {
      if (refused) return;
      refused = command;
      reason = error instanceof Error ? error.message : String(error);
    }
  };

  for (const phase of RESTORE_PHASES) {
    const groups = phase.plan(target, current);
    if (groups.length === 0) continue;
    for (const group of groups) {
      let next = 0;
      const worker = async () => {
        while (next < group.length) await run(group[next++]);
      };
      await Promise.all(Array.from({ length: Math.min(SIDE_BY_SIDE, group.length) }, worker));
    }
    current = await read(scope);
  }

  const ok = sameState(current, target);
  return { ok, state: current, refused, reason: ok ? "" : reason || "the session did not come back as it was" };
}
