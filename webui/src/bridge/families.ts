import type { BridgeClient } from "./client";
import type { TransportState, Position } from "../state/types";

type Params = Record<string, unknown>;

/** Typed wrappers of the command families, one object per family. */
export function families(bridge: BridgeClient) {
  const call = <T = unknown>(method: string, params: Params = {}) => bridge.call<T>(method, params);
  const position = (prefix: string, at: Position) => ({ [`${prefix}Ticks`]: at.ticks, [`${prefix}Millis`]: at.millis });

  return {
    transport: {
      getState: () => call<TransportState>("transport.getState"),
      play: () => call<TransportState>("transport.play"),
      pause: () => call<TransportState>("transport.pause"),
      stop: () => call<TransportState>("transport.stop"),
      seek: (at: Position) => call<TransportState>("transport.seek", { ticks: at.ticks, millis: at.millis }),
      setTempo: (bpm: number) => call("transport.setTempo", { bpm }),
      setTimeSignature: (numerator: number, denominator: number) => call("transport.setTimeSignature", { numerator, denominator }),
      setLoop: (start: Position, end: Position) => call("transport.setLoop", { ...position("start", start), ...position("end", end) }),
      setLoopEnabled: (enabled: boolean) => call("transport.setLoopEnabled", { enabled }),
      clearLoop: () => call("transport.clearLoop"),
      setMetronome: (enabled: boolean) => call("transport.setMetronome", { enabled }),
      setCountIn: (enabled: boolean) => call("transport.setCountIn", { enabled }),
    },
    tracks: {
      getAll: () => call<unknown[]>("tracks.getAll"),
      create: (params: Params) => call("tracks.create", params),
      delete: (id: string | number) => call("tracks.delete", { id }),
      setName: (id: string | number, name: string) => call("tracks.setName", { id, name }),
      setGain: (id: string | number, gainDb: number) => call("tracks.setGain", { id, gainDb }),
      setPan: (id: string | number, pan: number) => call("tracks.setPan", { id, pan }),
      setMute: (id: string | number, muted: boolean) => call("tracks.setMute", { id, muted }),
      setSolo: (id: string | number, solo: boolean) => call("tracks.setSolo", { id, solo }),
    },
    buses: {
      getAll: () => call<unknown[]>("buses.getAll"),
      create: (params: Params) => call("buses.create", params),
      delete: (id: string | number) => call("buses.delete", { id }),
    },
    regions: {
      getAll: () => call<unknown[]>("regions.getAll"),
      resyncList: () => call("regions.resyncList"),
      create: (params: Params) => call("regions.create", params),
      delete: (regionId: string) => call("regions.delete", { regionId }),
      moveBatch: (params: Params) => call("regions.moveBatch", params),
    },
    clips: {
      getAll: () => call<unknown[]>("clips.getAll"),
      import: (params: Params) => call("clips.import", params),
    },
    markers: {
      getAll: () => call<unknown[]>("markers.getAll"),
      add: (params: Params) => call("markers.add", params),
      update: (params: Params) => call("markers.update", params),
      delete: (params: Params) => call("markers.delete", params),
    },
    fs: {
      getSessionsDir: () => call<unknown>("fs.getSessionsDir"),
      listDir: (path: string) => call<unknown>("fs.listDir", { path }),
      readFile: (path: string) => call<unknown>("fs.readFile", { path }),
      writeFileAtomic: (path: string, contents: string) => call("fs.writeFileAtomic", { path, contents }),
    },
    session: {
      hydrate: (params: Params) => call("session.hydrate", params),
      hydrateFinalize: (params: Params = {}) => call("session.hydrateFinalize", params),
      reset: () => call("session.reset"),
    },
    app: {
      frontendReady: () => call("app.frontendReady"),
      enterDaw: () => call("app.enterDaw"),
      enterPicker: () => call("app.enterPicker"),
      setSplashStatus: (message: string) => call("app.setSplashStatus", { message }),
      log: (message: string) => call("app.log", { message }),
      getResourceProviderRoot: () => call<string>("app.getResourceProviderRoot"),
    },
    metering: {
      getLevels: (params: Params = {}) => call("metering.getLevels", params),
    },
  };
}

export type Families = ReturnType<typeof families>;
