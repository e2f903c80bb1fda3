import { effect } from "@preact/signals";
import type { AppContext } from "../app/context";
import type { MixerState } from "../mixer/mixerState";
import { decodeSessionMemory, encodeSessionMemory, KeyValueStorage, SESSION_MEMORY_KEY, SessionMemory } from "./sessionMemory";
import type { SessionState } from "./sessionState";

/** Keeps the open session's memory in the page's storage, mirrored to the native side
    ("app.mirrorLocalStorage"), and forgets it when the user leaves the session. */
export function rememberSession(context: AppContext, session: SessionState, mixer: MixerState, storage: KeyValueStorage | null): () => void {
  let last: string | null = storage?.getItem(SESSION_MEMORY_KEY) ?? null;
  return effect(() => {
    const inSession = context.screen.value === "daw";
    const text = inSession
      ? encodeSessionMemory({
          path: session.path.value,
          edited: session.edited.value,
          loopRange: session.loopRange.value,
          panDepthDb: mixer.panDepth.value,
          audio: session.audio.value,
          kept: session.kept,
        })
      : null;
    if (text === last) return;
    last = text;
    try {
      if (text === null) storage?.removeItem(SESSION_MEMORY_KEY);
      else storage?.setItem(SESSION_MEMORY_KEY, text);
    } catch {
      // A full or refused storage only costs the recovery after a web process death.
    }
    if (context.connected)
      void context.api.app.mirrorLocalStorage({ [SESSION_MEMORY_KEY]: text }).catch(() => {});
  });
}

/** The session a reloaded page comes back into: the one its storage remembers. The page
    was reloaded because its web process died while the native session went on, so the
    tracks, regions, markers and transport are read back from the native side. */
export function rememberedSession(storage: KeyValueStorage | null): SessionMemory | null {
  try {
    return decodeSessionMemory(storage?.getItem(SESSION_MEMORY_KEY) ?? null);
  } catch {
    return null;
  }
}

/** Puts a remembered session back into the page's state and shows it. */
export async function recoverSession(context: AppContext, session: SessionState, mixer: MixerState, memory: SessionMemory): Promise<void> {
  session.path.value = memory.path;
  session.loopRange.value = memory.loopRange;
  session.kept = memory.kept;
  session.audio.value = memory.audio;
  if ([-2.5, -3, -4.5, -6].includes(memory.panDepthDb)) mixer.panDepth.value = memory.panDepthDb as typeof mixer.panDepth.value;
  session.loading.value = { phase: "Reconnecting to the session", current: 0, total: 1 };
  try {
    await context.act("session", async () => {
      const { api, store } = context;
      const [tracks, markers, transport, regions] = await Promise.all([
        api.tracks.getAll(),
        api.markers.getAll(),
        api.transport.getState(),
        api.regions.getAll(),
      ]);
      store.regions.value = { seq: 0, regions: regions as typeof store.regions.value.regions, whole: true };
      context.store.tracks.value = tracks;
      context.store.markers.value = markers as typeof context.store.markers.value;
      context.store.transport.value = transport;
    });
    context.screen.value = "daw";
  } finally {
    session.loading.value = null;
    session.edited.value = memory.edited;
  }
}
