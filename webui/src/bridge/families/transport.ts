import type { Position, TransportState } from "../../state/types";
import type { Call, NoParams } from "../methods";

export interface TransportMethods {
  "transport.getState": { params: NoParams; result: TransportState };
  "transport.play": { params: NoParams; result: TransportState };
  "transport.pause": { params: NoParams; result: TransportState };
  "transport.stop": { params: NoParams; result: TransportState };
  "transport.seek": { params: { ticks: number; millis: number }; result: TransportState };
  "transport.setTempo": { params: { bpm: number }; result: unknown };
  "transport.setTimeSignature": { params: { numerator: number; denominator: number }; result: unknown };
  "transport.setLoop": { params: { startTicks: number; startMillis: number; endTicks: number; endMillis: number }; result: unknown };
  "transport.setLoopEnabled": { params: { enabled: boolean }; result: unknown };
  "transport.clearLoop": { params: NoParams; result: unknown };
  "transport.setMetronome": { params: { enabled: boolean }; result: unknown };
  "transport.setCountIn": { params: { enabled: boolean }; result: unknown };
  "recording.start": { params: { peakIntervalMs: number }; result: TransportState };
  "recording.stop": { params: NoParams; result: TransportState };
  "recording.discard": { params: NoParams; result: TransportState };
}

/** Play, stop and locate, tempo and metre, the loop range, metronome and count-in. Every
    change is followed by the "transportState" push. */
export function transportFamily(call: Call) {
  return {
    getState: () => call("transport.getState"),
    /** Refused with a message to show where Play was pressed when no audio output is open. */
    play: () => call("transport.play"),
    pause: () => call("transport.pause"),
    stop: () => call("transport.stop"),
    seek: (at: Position) => call("transport.seek", { ticks: at.ticks, millis: at.millis }),
    setTempo: (bpm: number) => call("transport.setTempo", { bpm }),
    setTimeSignature: (numerator: number, denominator: number) => call("transport.setTimeSignature", { numerator, denominator }),
    setLoop: (start: Position, end: Position) =>
      call("transport.setLoop", { startTicks: start.ticks, startMillis: start.millis, endTicks: end.ticks, endMillis: end.millis }),
    setLoopEnabled: (enabled: boolean) => call("transport.setLoopEnabled", { enabled }),
    /** Forgets the loop range and the loop points. */
    clearLoop: () => call("transport.clearLoop"),
    setMetronome: (enabled: boolean) => call("transport.setMetronome", { enabled }),
    setCountIn: (enabled: boolean) => call("transport.setCountIn", { enabled }),
    /** Records every armed track from the playhead (after a count-in when it is on);
        refused with the sentence of what stands in the way. */
    record: (peakIntervalMs = 20) => call("recording.start", { peakIntervalMs }),
    /** Ends the take; "recordingComplete" follows for every armed track. */
    stopRecording: () => call("recording.stop"),
    discardRecording: () => call("recording.discard"),
  };
}
