import { effect } from "@preact/signals";
import type { AppContext } from "../app/context";
import type { MixerState } from "../mixer/mixerState";
import type { TransportState } from "../state/types";
import type { SessionState } from "./sessionState";

/** The transport settings a session document keeps; position and play state are not edits. */
export function savedTransportKey(t: TransportState | null): string {
  if (!t) return "";
  return JSON.stringify([t.tempoBpm, t.timeSignature?.numerator, t.timeSignature?.denominator, t.metronomeEnabled, t.countInEnabled, t.loop?.start.ticks ?? null, t.loop?.end.ticks ?? null]);
}

/** Marks the document edited when the native session changes after the last save (or
    since the session began), and tells the window title ("app.setDocumentEdited"). */
export function watchSessionEdits(context: AppContext, mixer: MixerState, session: SessionState): () => void {
  const { store, pushes } = context;
  // A session that opens or starts changes every list; its first lists are no edit. The
  // undo history says itself whether its steps leave the saved state; a change it is not
  // making (a recording, a plug-in window) is an edit.
  const { history } = context;
  const edited = () => {
    if (context.screen.value === "daw" && !session.loading.value && !history.busy.peek()) session.edited.value = true;
  };
  /** Whether a change now would count as an edit: comparing two whole region lists costs
      two texts of the list, so a list that could not count is not compared. */
  const counting = () => context.screen.peek() === "daw" && !session.loading.peek() && !history.busy.peek();

  let lastTracks = JSON.stringify(store.tracks.value);
  let lastMarkers = JSON.stringify(store.markers.value);
  let lastTransport = savedTransportKey(store.transport.value);
  let lastRegions = store.regions.value;
  let lastPanDepth = mixer.panDepth.value;

  const stops = [
    effect(() => {
      const text = JSON.stringify(store.tracks.value);
      // The first list of a new session is no change.
      if (text !== lastTracks && lastTracks !== "[]") edited();
      lastTracks = text;
    }),
    effect(() => {
      const text = JSON.stringify(store.markers.value);
      if (text !== lastMarkers) edited();
      lastMarkers = text;
    }),
    effect(() => {
      const regions = store.regions.value;
      // A whole list (a new or opened session, a list read again) is an edit only when it
      // differs from the list before it.
      if (regions !== lastRegions && counting() && (regions.regions.length > 0 || lastRegions.regions.length > 0))
        if (!regions.whole || JSON.stringify(regions.regions) !== JSON.stringify(lastRegions.regions)) edited();
      lastRegions = regions;
    }),
    effect(() => {
      const transport = store.transport.value;
      if (transport?.loop) session.loopRange.value = { startTicks: transport.loop.start.ticks, endTicks: transport.loop.end.ticks };
      const key = savedTransportKey(transport);
      if (key !== lastTransport && lastTransport !== "") edited();
      lastTransport = key;
    }),
    effect(() => {
      if (mixer.panDepth.value !== lastPanDepth) edited();
      lastPanDepth = mixer.panDepth.value;
    }),
    pushes.on("nativeSessionStateChanged", edited),
    effect(() => {
      const saved = history.atSavedState.value;
      if (context.screen.peek() === "daw" && !session.loading.peek()) session.edited.value = !saved;
    }),
    effect(() => void (history.locked.value = session.loading.value !== null)),
  ];

  let told: boolean | null = null;
  stops.push(
    effect(() => {
      const value = session.edited.value;
      if (value === told || !context.connected) return;
      told = value;
      void context.act("session", () => context.api.app.setDocumentEdited(value));
    }),
  );
  return () => stops.forEach((stop) => stop());
}
