import { signal } from "@preact/signals";
import type { AppContext } from "../app/context";
import { BridgeError, isObject } from "../bridge/errors";
import type { MixerState } from "../mixer/mixerState";
import type { TransportState } from "../state/types";
import { writeFileAtomically } from "./atomicWrite";
import { buildSessionDocument, serializeSessionDocument } from "./document";
import { folderOf, SessionState, sessionFilePath, sessionNameOf } from "./sessionState";

/** Opening a document needs the native session loading, which this version lacks. */
export const OPEN_UNAVAILABLE = "Opening sessions needs session loading, which this version does not have yet.";
export const NEW_FROM_SESSION_UNAVAILABLE =
  "Starting another session from an open one needs session loading, which this version does not have yet. Save this one, quit, and start again.";

/** What the session asks of the user right now. */
export type SessionPrompt =
  | { kind: "saveAs"; then?: () => void; cancelled?: () => void }
  | { kind: "quit" }
  | null;

/** New, save and save-as of the session document, and the quit handshake's questions. */
export function sessionActions(context: AppContext, mixer: MixerState, session: SessionState) {
  const { api, store, act, bridge } = context;
  const prompt = signal<SessionPrompt>(null);
  const status = signal<string>("");

  const sessionsFolder = async (): Promise<string> => {
    const answer = await bridge.call("fs.getSessionsDir");
    if (!isObject(answer) || typeof answer.path !== "string" || answer.path === "")
      throw new BridgeError("IO", "The sessions folder is not available.");
    return answer.path;
  };

  /** Reads everything the document holds back from the native side. */
  const readNativeLists = async () => {
    const optional = (method: string, params: Record<string, unknown> = {}) =>
      bridge.call<unknown>(method, params).then(
        (list) => (Array.isArray(list) ? list : null),
        () => null,
      );
    const [tracks, regions, clips, markers, transport, sends, inserts] = await Promise.all([
      api.tracks.getAll(),
      api.regions.getAll(),
      api.clips.getAll(),
      api.markers.getAll(),
      api.transport.getState(),
      optional("sends.getAll"),
      optional("inserts.getAll", { includeExternalState: true }),
    ]);
    return { tracks, regions, clips, markers, transport: transport as TransportState, sends, inserts };
  };

  const writeTo = (path: string) =>
    act("session", async () => {
      session.saving.value = true;
      try {
        const folder = folderOf(path);
        const made = await bridge.call("fs.ensureDir", { path: folder });
        if (isObject(made) && made.success === false) throw new BridgeError("IO", `Could not make the folder ${folder}.`);

        const lists = await readNativeLists();
        const document = buildSessionDocument(
          lists,
          { loopRange: session.loopRange.value, panDepthDb: mixer.panDepth.value, projectFolder: folder },
          session.kept,
        );
        await writeFileAtomically((method, params) => bridge.call(method, params), path, serializeSessionDocument(document));
        session.path.value = path;
        session.edited.value = false;
        status.value = `Saved ${sessionNameOf(path)}.`;
        return true;
      } finally {
        session.saving.value = false;
      }
    });

  const enterNewSession = async () => {
    const entered = await act("start", async () => {
      await api.app.enterDaw();
      return true;
    });
    if (!entered) return;
    context.screen.value = "daw";
    await act("session", async () => {
      const [tracks, transport] = await Promise.all([api.tracks.getAll(), api.transport.getState()]);
      store.tracks.value = tracks;
      store.transport.value = transport;
    });
    session.path.value = null;
    session.kept = {};
    session.edited.value = false;
    status.value = "";
  };

  return {
    prompt,
    /** The last save's outcome, for the status line. */
    status,
    newSession: enterNewSession,
    save: () => {
      if (session.saving.value) return Promise.resolve(undefined);
      const path = session.path.value;
      if (!path) {
        prompt.value = { kind: "saveAs" };
        return Promise.resolve(undefined);
      }
      return writeTo(path);
    },
    /** Asks for a name and saves; `then` runs after the save, `cancelled` when the user gives up. */
    saveAs: (then?: () => void, cancelled?: () => void) => {
      prompt.value = { kind: "saveAs", then, cancelled };
    },
    /** The path "Save As" would write a session of this name to, and whether a file is
        there already. */
    targetOf: async (name: string) => {
      const path = sessionFilePath(await sessionsFolder(), name);
      const exists = await bridge.call("fs.fileExists", { path });
      return { path, exists: isObject(exists) && exists.exists === true };
    },
    writeTo,
    /** Quit: the native side asks the page first ("appQuitRequested"). */
    quit: () => act("session", () => bridge.call("app.closeWindow")),
    confirmQuit: () => act("session", () => bridge.call("app.confirmQuit")),
    cancelQuit: () => act("session", () => bridge.call("app.cancelQuit")),
  };
}

export type SessionActions = ReturnType<typeof sessionActions>;
