import type { PreviewState } from "../bridge/onlineApi";
import { clockText } from "./format";

/** What the preview strip shows: the file or stream that owns the preview, the native
    state of it, and the refusal of the last play. */
export interface PreviewView {
  source: { kind: "file"; path: string; name: string } | { kind: "stream"; streamId: string } | null;
  state: PreviewState;
  error: string | null;
}

export type PreviewEvent =
  | { type: "fileRequested"; path: string; name: string }
  | { type: "refused"; error: string }
  | { type: "streamPlaying"; streamId: string }
  | { type: "state"; state: PreviewState }
  | { type: "closed" };

export const idlePreview: PreviewState = { playing: false, currentTimeSec: 0, durationSec: 0, ended: false, buffering: false };
export const emptyPreview: PreviewView = { source: null, state: idlePreview, error: null };

/** The next view after an event. A refused play keeps its reason beside the strip until
    the next play; a state push only ever changes the state. */
export function reducePreview(view: PreviewView, event: PreviewEvent): PreviewView {
  switch (event.type) {
    case "fileRequested":
      return { source: { kind: "file", path: event.path, name: event.name }, state: view.state, error: null };
    case "refused":
      return { ...view, state: idlePreview, error: event.error };
    case "streamPlaying":
      return { source: { kind: "stream", streamId: event.streamId }, state: view.state, error: null };
    case "state":
      return { ...view, state: event.state };
    case "closed":
      return emptyPreview;
  }
}

/** The slider's spoken value: "0:12 / 2:31". */
export function positionText(state: PreviewState): string {
  return `${clockText(state.currentTimeSec)} / ${clockText(state.durationSec)}`;
}

/** Whether the play button shows "Pause preview". */
export function isSounding(state: PreviewState): boolean {
  return state.playing && !state.ended;
}
