import type { BridgeClient } from "../bridge/client";
import type { OutputChoice } from "./strips";

/** The mixer's native calls. Each track setter answers with the track's JSON and the
    native side then pushes the changed track list, which is what the strips show. */
export function mixerApi(bridge: BridgeClient) {
  const call = (method: string, params: Record<string, unknown>) => bridge.call(method, params);
  return {
    setGain: (trackId: string, gainDb: number) => call("tracks.setGain", { trackId, gainDb }),
    /** `channelIndex` -1 pans a mono track; 0 and 1 are a stereo track's left and right. */
    setPan: (trackId: string, pan: number, channelIndex: number) => call("tracks.setPan", { trackId, pan, channelIndex }),
    setMute: (trackId: string, muted: boolean) => call("tracks.setMute", { trackId, muted }),
    setSolo: (trackId: string, soloed: boolean) => call("tracks.setSolo", { trackId, soloed }),
    setSoloSafe: (trackId: string, soloSafe: boolean) => call("tracks.setSoloSafe", { trackId, soloSafe }),
    setOutput: (trackId: string, choice: OutputChoice) =>
      call("tracks.setOutputRouting", choice.routing ? { trackId, routing: choice.routing } : { trackId }),
    setPanDepth: (depthDb: number) => call("mix.setPanDepth", { depthDb }),
  };
}

export type MixerApi = ReturnType<typeof mixerApi>;
