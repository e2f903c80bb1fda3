import { isObject } from "../bridge/errors";
import type { Json } from "./sessionScope";

/** An in-memory model of the native lists for the page's unit tests: tracks and buses,
    sends, lanes, regions with their overlap rules, markers, transport and pan law,
    changed by the bridge commands the page sends and read back as the native side
    answers them. Ticks only (120 bpm, 1920 ticks a second). Not the native code: it
    keeps what the page relies on (a placed region cuts what it covers, a batch never cuts
    its members, a crossfade lasts while its left partner meets it, a batch drops the
    crossfade into a member whose left partner is not a member). */
export class FakeSession {
  tracks: Json[] = [masterRow()];
  regions: Json[] = [];
  sends: Json[] = [];
  markers: Json[] = [];
  tempoBpm = 120;
  signature = { numerator: 4, denominator: 4 };
  loop: { startTicks: number; endTicks: number } | null = null;
  remembered: { startTicks: number; endTicks: number } | null = null;
  panDepth = -3;
  /** Clips whose files are not where the session says: their regions are placeholders,
      and no region can be pointed at them. */
  missingClips = new Set<string>();
  /** Every command sent, in order. */
  log: { method: string; params: Json }[] = [];
  private made = 0;

  call = async (method: string, params: Json = {}): Promise<unknown> => {
    this.log.push({ method, params });
    return this.dispatch(method, params);
  };

  private dispatch(method: string, p: Json): unknown {
    const trackId = String(p.trackId ?? "");
    const row = () => this.track(trackId);
    const set = (field: string, value: unknown) => {
      const found = row();
      if (!found) throw new Error("Track not found");
      found[field] = value;
      return found;
    };
    switch (method) {
      case "tracks.getAll":
        return clone([...this.tracks.filter((t) => t.id !== "999"), this.track("999")]);
      case "tracks.create": {
        const id = String(p.id ?? `${++this.made + 100}`);
        const created = trackRow(id, String(p.type ?? "audio"), String(p.name ?? ""), Number(p.channelCount ?? 1));
        created.color = p.color ?? "4F9CF9";
        if (p.automationMode) created.automationMode = p.automationMode;
        const rows = this.tracks.filter((t) => t.id !== "999");
        const index = Math.max(0, Math.min(rows.length, Number(p.index ?? rows.length)));
        rows.splice(index, 0, created);
        this.tracks = [...rows, this.track("999")!];
        return clone(created);
      }
      case "buses.create": {
        const created = trackRow(String(p.busId ?? `${++this.made + 100}`), "bus", String(p.name ?? ""), Number(p.channelCount ?? 2));
        this.tracks.splice(this.tracks.length - 1, 0, created);
        return clone(created);
      }
      case "tracks.delete":
      case "buses.delete":
        this.tracks = this.tracks.filter((t) => t.id !== trackId);
        this.regions = this.regions.filter((r) => r.trackId !== trackId);
        this.sends = this.sends.filter((s) => s.sourceTrackId !== trackId && s.destinationTrackId !== trackId);
        for (const t of this.tracks) if (isObject(t.outputRouting) && t.outputRouting.targetId === trackId) t.outputRouting = null;
        return { success: true, trackId };
      case "tracks.setName":
        return set("name", p.name);
      case "tracks.setColor":
        return set("color", p.color ? p.color : null);
      case "tracks.setGain":
        return set("faderGain", p.gainDb);
      case "tracks.setMute":
        return set("isMuted", p.muted);
      case "tracks.setSolo":
        return set("isSoloed", p.soloed);
      case "tracks.setSoloSafe":
        return set("isSoloSafe", p.soloSafe);
      case "tracks.setAutomationTrim":
        return set("automationTrim", p.automationTrim);
      case "tracks.setAutomationMode":
        return set("automationMode", p.automationMode);
      case "tracks.setOutputRouting":
        return set("outputRouting", p.routing ?? null);
      case "tracks.setInputRouting":
        return set("inputRouting", p.routing ?? null);
      case "tracks.setPanLink":
        set("panLink", p.link);
        return set("panInverse", p.inverse);
      case "tracks.setRealTimeProperties":
        return set("realTimeProperties", p.realTimeProperties);
      case "tracks.setPan": {
        const found = row();
        if (!found) throw new Error("Track not found");
        const channel = Number(p.channelIndex ?? -1);
        if (Number(found.channelCount) >= 2 && channel >= 0) (found.channelPans as number[])[channel] = Number(p.pan);
        else found.pan = Number(p.pan);
        return clone(found);
      }
      case "tracks.reorderBatch": {
        const listed = (p.trackIds as string[]).map((id) => this.track(id)).filter((t): t is Json => t !== undefined && t.id !== "999");
        const rest = this.tracks.filter((t) => t.id !== "999" && !listed.includes(t));
        this.tracks = [...rest, ...listed, this.track("999")!];
        return clone(this.tracks);
      }
      case "automation.setLane": {
        const lane = clone(p.lane as Json);
        const owner = this.track(String(lane.trackId));
        if (!owner) return null;
        const lanes = owner.automationLanes as Json[];
        const at = lanes.findIndex((l) => l.id === lane.id);
        if (at >= 0) lanes[at] = lane;
        else lanes.push(lane);
        return clone(owner);
      }
      case "automation.deleteLane": {
        for (const t of this.tracks) {
          const lanes = t.automationLanes as Json[];
          const at = lanes.findIndex((l) => l.id === p.laneId);
          if (at >= 0) {
            lanes.splice(at, 1);
            return true;
          }
        }
        return false;
      }
      case "sends.getAll":
        return clone(this.sends);
      case "sends.create": {
        if (!this.track(String(p.sourceTrackId)) || !this.track(String(p.destinationTrackId))) throw new Error("Send source/destination track not found");
        const send: Json = {
          id: String(p.sendId ?? `send-${++this.made}`), sourceTrackId: String(p.sourceTrackId), destinationTrackId: String(p.destinationTrackId),
          slotIndex: Number(p.slotIndex ?? 0), levelDb: Number(p.levelDb ?? 0), pan: Number(p.pan ?? 0),
          channelPans: Array.isArray(p.channelPans) ? p.channelPans : [Number(p.pan ?? 0)], bypassed: false,
          preFader: p.preFader === true, followMainPan: p.followMainPan === true,
        };
        this.sends.push(send);
        return clone(send);
      }
      case "sends.delete":
        this.sends = this.sends.filter((s) => s.id !== p.sendId);
        return { success: true, sendId: p.sendId };
      case "sends.setLevel":
        return this.setSend(p, "levelDb", p.levelDb);
      case "sends.setBypass":
        return this.setSend(p, "bypassed", p.bypassed);
      case "sends.setPreFader":
        return this.setSend(p, "preFader", p.preFader);
      case "sends.setFollowMainPan":
        return this.setSend(p, "followMainPan", p.followMainPan);
      case "sends.setChannelPans":
        return this.setSend(p, "channelPans", p.channelPans);
      case "sends.move":
        return this.setSend(p, "slotIndex", p.newSlotIndex);
      case "sends.transfer":
        this.setSend(p, "slotIndex", p.newSlotIndex);
        return this.setSend(p, "sourceTrackId", String(p.newSourceTrackId));
      case "regions.getSome": {
        const ids = new Set((p.trackIds as string[]).map(String));
        return clone(this.regions.filter((r) => ids.has(String(r.trackId))).map((r) => this.regionJson(r)));
      }
      case "regions.getAll":
        return clone(this.regions.map((r) => this.regionJson(r)));
      case "regions.create": {
        const region: Json = {
          id: String(p.regionId ?? `region-${++this.made}`), trackId: String(p.trackId), start: { ticks: Number(p.startTicks) },
          end: { ticks: Number(p.endTicks) }, clipStartOffset: offsetJson(Number(p.clipStartOffsetTicks ?? 0)), clipId: p.clipId,
          clipGain: Number(p.clipGain ?? 0), muted: p.muted === true, loopEnabled: p.loopEnabled === true,
        };
        if (p.fadeInMs) region.fadeIn = { millis: p.fadeInMs };
        if (p.fadeOutMs) region.fadeOut = { millis: p.fadeOutMs };
        if (p.color) region.color = p.color;
        if (this.missingClips.has(String(p.clipId))) region.audioMissing = true;
        if (this.regions.some((r) => r.id === region.id)) return this.regionJson(this.region(String(region.id))!);
        this.regions.push(region);
        this.cutUnder(region, new Set([String(region.id)]));
        if (p.crossfadeInMs) this.setCrossfade(region, Number(p.crossfadeInMs));
        return clone(this.regionJson(region));
      }
      case "regions.createMidi": {
        const takes = Array.isArray(p.midiTakes) ? (p.midiTakes as Json[]) : [];
        const active = Math.min(Math.max(Number(p.activeMidiTake ?? takes.length - 1), 0), Math.max(takes.length - 1, 0));
        const region: Json = {
          id: String(p.regionId ?? `region-${++this.made}`), trackId: String(p.trackId), start: { ticks: Number(p.startTicks) },
          end: { ticks: Number(p.endTicks) }, clipStartOffset: offsetJson(0), muted: false, loopEnabled: false,
          midiNotes: takes.length > 0 ? clone(takes[active].midiNotes ?? []) : clone(p.midiNotes ?? []), midiTakes: clone(takes), activeMidiTake: active,
        };
        this.regions.push(region);
        return clone(region);
      }
      case "regions.selectMidiTake": {
        const region = this.mustRegion(p);
        const takes = region.midiTakes as Json[];
        const index = Number(p.takeIndex);
        if (!Number.isInteger(index) || index < 0 || index >= takes.length) throw new Error("No such MIDI take");
        region.activeMidiTake = index;
        region.midiNotes = clone(takes[index].midiNotes ?? []);
        return clone(region);
      }
      case "regions.delete":
        if (!this.region(String(p.regionId))) throw new Error("Region not found");
        this.regions = this.regions.filter((r) => r.id !== p.regionId);
        this.reconcileCrossfades();
        return { success: true, regionId: p.regionId };
      case "regions.moveBatch": {
        const moves = p.moves as Json[];
        const members = new Set(moves.map((m) => String(m.regionId)));
        const dropped = moves
          .map((move) => this.region(String(move.regionId)))
          .filter((region): region is Json => region !== undefined && region.crossfadeIn !== undefined && !members.has(String(this.leftPartner(region)?.id)));
        for (const move of moves) {
          const region = this.region(String(move.regionId));
          if (region) place(region, Number(move.startTicks), Number(move.endTicks));
        }
        for (const region of dropped) delete region.crossfadeIn;
        for (const move of moves) {
          const region = this.region(String(move.regionId));
          if (region) this.cutUnder(region, members);
        }
        this.reconcileCrossfades();
        return clone(this.regions.map((r) => this.regionJson(r)));
      }
      case "regions.move": {
        const region = this.mustRegion(p);
        const start = Number(p.startTicks);
        if (p.clipStartOffsetTicks !== undefined) setOffset(region, Number(p.clipStartOffsetTicks));
        else if (p.clipStartOffsetMillis !== undefined) setOffset(region, Number(p.clipStartOffsetMillis) * TICKS_PER_MS);
        else setOffset(region, offsetOf(region) + (start - startOf(region)));
        place(region, start, Number(p.endTicks));
        this.cutUnder(region, new Set([String(region.id)]));
        this.reconcileCrossfades();
        return clone(this.regionJson(region));
      }
      case "regions.transfer": {
        const region = this.mustRegion(p);
        if (!this.track(String(p.newTrackId))) throw new Error("Region or target track not found");
        region.trackId = String(p.newTrackId);
        place(region, Number(p.startTicks), Number(p.endTicks));
        this.cutUnder(region, new Set([String(region.id)]));
        this.reconcileCrossfades();
        return clone(this.regionJson(region));
      }
      case "regions.split": {
        const region = this.mustRegion(p);
        const at = Number(p.splitTicks);
        if (!(startOf(region) < at && at < endOf(region))) throw new Error("Region (or split point outside region) not found");
        const right: Json = clone({ ...region, id: String(p.rightId ?? `region-${++this.made}`) });
        delete right.crossfadeIn;
        delete right.fadeIn;
        place(right, at, endOf(region));
        setOffset(right, offsetOf(region) + (at - startOf(region)));
        place(region, startOf(region), at);
        delete region.fadeOut;
        this.regions.push(right);
        return [clone(this.regionJson(region)), clone(this.regionJson(right))];
      }
      case "regions.setFade": {
        const region = this.mustRegion(p);
        if (Number(p.fadeInMs) >= 0) setMillis(region, "fadeIn", Number(p.fadeInMs));
        if (Number(p.fadeOutMs) >= 0) setMillis(region, "fadeOut", Number(p.fadeOutMs));
        return clone(this.regionJson(region));
      }
      case "regions.setCrossfade":
        this.setCrossfade(this.mustRegion(p), Number(p.crossfadeMs));
        return clone(this.regionJson(this.mustRegion(p)));
      case "regions.setGain":
        return this.setRegion(p, "clipGain", Number(p.gainDb));
      case "regions.setMute":
        return this.setRegion(p, "muted", p.muted === true);
      case "regions.setLoop":
        return this.setRegion(p, "loopEnabled", p.loopEnabled === true);
      case "regions.setColor":
        return this.setRegion(p, "color", p.color === "none" ? null : p.color || this.mustRegion(p).color);
      case "regions.setClipId": {
        if (this.missingClips.has(String(p.clipId))) throw new Error("Region or clip not found");
        delete this.mustRegion(p).audioMissing;
        return this.setRegion(p, "clipId", p.clipId);
      }
      case "markers.getAll":
        return clone(this.markers);
      case "markers.add": {
        const marker = { id: String(p.markerId ?? `marker-${++this.made}`), name: String(p.name ?? ""), position: { ticks: Number(p.positionTicks) } };
        this.markers.push(marker);
        return clone(marker);
      }
      case "markers.update": {
        const marker = this.markers.find((m) => m.id === p.markerId);
        if (!marker) throw new Error("Marker not found");
        if (p.name !== undefined) marker.name = p.name;
        if (p.positionTicks !== undefined) marker.position = { ticks: Number(p.positionTicks) };
        return clone(marker);
      }
      case "markers.delete":
        this.markers = this.markers.filter((m) => m.id !== p.markerId);
        return { success: true };
      case "transport.getState":
        return {
          tempoBpm: this.tempoBpm, timeSignature: { ...this.signature }, isPlaying: false, position: { ticks: 0, millis: 0 },
          loop: this.loop ? { start: { ticks: this.loop.startTicks }, end: { ticks: this.loop.endTicks } } : null,
        };
      case "transport.setTempo":
        this.tempoBpm = Number(p.bpm);
        return null;
      case "transport.setTimeSignature":
        this.signature = { numerator: Number(p.numerator), denominator: Number(p.denominator) };
        return null;
      case "transport.setLoop":
        this.loop = this.remembered = { startTicks: Number(p.startTicks), endTicks: Number(p.endTicks) };
        return null;
      case "transport.setLoopEnabled":
        this.loop = p.enabled === true ? this.remembered : null;
        return null;
      case "transport.clearLoop":
        this.loop = this.remembered = null;
        return null;
      case "mix.setPanDepth":
        this.panDepth = Number(p.depthDb);
        return { depthDb: this.panDepth };
      default:
        throw new Error(`unknown method: ${method}`);
    }
  }

  track(id: string): Json | undefined {
    return this.tracks.find((t) => t.id === id);
  }

  region(id: string): Json | undefined {
    return this.regions.find((r) => r.id === id);
  }

  private mustRegion(p: Json): Json {
    const region = this.region(String(p.regionId));
    if (!region) throw new Error("Region not found");
    return region;
  }

  private setRegion(p: Json, field: string, value: unknown) {
    const region = this.mustRegion(p);
    region[field] = value;
    return clone(this.regionJson(region));
  }

  private setSend(p: Json, field: string, value: unknown) {
    const send = this.sends.find((s) => s.id === p.sendId);
    if (!send) throw new Error("Send not found");
    send[field] = value;
    return clone(send);
  }

  /** A placed region cuts the others of its track that it covers (never those in `spared`). */
  private cutUnder(placed: Json, spared: ReadonlySet<string>) {
    const [s, e] = [startOf(placed), endOf(placed)];
    for (const other of [...this.regions]) {
      if (other === placed || spared.has(String(other.id)) || other.trackId !== placed.trackId) continue;
      const [os, oe] = [startOf(other), endOf(other)];
      if (oe <= s || os >= e) continue;
      if (os >= s && oe <= e) this.regions = this.regions.filter((r) => r !== other);
      else if (os < s && oe > e) {
        const right: Json = clone({ ...other, id: `region-${++this.made}` });
        delete right.crossfadeIn;
        place(right, e, oe);
        setOffset(right, offsetOf(other) + (e - os));
        place(other, os, s);
        this.regions.push(right);
      } else if (os < s) place(other, os, s);
      else {
        setOffset(other, offsetOf(other) + (e - os));
        place(other, e, oe);
      }
    }
  }

  private setCrossfade(region: Json, ms: number) {
    if (ms > 0 && !this.leftPartner(region)) throw new Error("Cannot set a crossfade: no region on the same track ends where it starts");
    if (ms > 0) region.crossfadeIn = { millis: ms };
    else delete region.crossfadeIn;
  }

  private leftPartner(region: Json): Json | undefined {
    return this.regions.find((r) => r !== region && r.trackId === region.trackId && endOf(r) === startOf(region));
  }

  private reconcileCrossfades() {
    for (const region of this.regions) if (region.crossfadeIn && !this.leftPartner(region)) delete region.crossfadeIn;
  }

  /** A region as listed: a fade-out behind a crossfade half is not shown. */
  private regionJson(region: Json): Json {
    const right = this.regions.find((r) => r !== region && r.trackId === region.trackId && startOf(r) === endOf(region) && r.crossfadeIn);
    if (!right) return region;
    const { fadeOut: _hidden, ...shown } = region;
    return shown;
  }
}

const clone = <T>(value: T): T => JSON.parse(JSON.stringify(value));
/** 120 bpm: 960 ticks a half second. */
const TICKS_PER_MS = 1.92;
const offsetJson = (ticks: number) => ({ ticks, millis: ticks / TICKS_PER_MS });
const offsetOf = (region: Json) => Number((region.clipStartOffset as Json).ticks);
const setOffset = (region: Json, ticks: number) => void (region.clipStartOffset = offsetJson(ticks));
const startOf = (region: Json) => Number((region.start as Json).ticks);
const endOf = (region: Json) => Number((region.end as Json).ticks);

function place(region: Json, startTicks: number, endTicks: number) {
  region.start = { ticks: startTicks };
  region.end = { ticks: endTicks };
}

function setMillis(region: Json, key: string, ms: number) {
  if (ms > 0) region[key] = { millis: ms };
  else delete region[key];
}

function masterRow(): Json {
  return { ...trackRow("999", "master", "Master", 2), color: "ef4444" };
}

export function trackRow(id: string, type: string, name: string, channelCount = 1): Json {
  return {
    id, type, name, isBus: type === "bus", timeBase: "linear", isMuted: false, isSoloed: false, isSoloSafe: false, automationMode: "read",
    automationTrim: false, color: null, faderGain: 0, pan: 0, channelCount, channelPans: channelCount >= 2 ? [-1, 1] : [0],
    panLink: false, panInverse: false, inputRouting: null, outputRouting: null, automationLanes: [],
  };
}
