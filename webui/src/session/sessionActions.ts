import { readUnlessPushed } from "../state/store";
import { signal } from "@preact/signals";
import type { AppContext } from "../app/context";
import { BridgeError, isObject } from "../bridge/errors";
import { insertsApi } from "../bridge/insertsApi";
import { stateReferencesToCarry } from "../mixer/inserts/savedInserts";
import type { MixerState } from "../mixer/mixerState";
import type { TransportState } from "../state/types";
import { writeFileAtomically } from "./atomicWrite";
import { buildSessionDocument, serializeSessionDocument, SessionDocument } from "./document";
import { fromDocument, toDocument } from "../regionjobs/regionAnalyses";
import { regionJobsFor } from "../regionjobs/regionJobFlows";
import { DEFAULT_SESSION_AUDIO, describePhaseTimes, openSessionText, OpenedSession, prepareSessionAudio } from "./openSession";
import { listRecentSessions, RecentSession } from "./recentSessions";
import { missingClipsOf, offerToLocate, type MissingClip } from "./locateFile";
import { clipImportOf } from "./restore";
import { folderOf, SessionState, sessionFilePath, sessionNameOf } from "./sessionState";

/** What the session asks of the user right now. */
export type SessionPrompt =
  | { kind: "saveAs"; then?: () => void; cancelled?: () => void }
  | { kind: "quit" }
  /** The open session has unsaved changes and another one is about to replace it. */
  | { kind: "replace"; then: () => void }
  | null;

/** The page's lists when an open asked for its last step, whose completion pushes them all. */
interface ListsBeforeFinalize {
  tracks: unknown;
  markers: unknown;
  regions: unknown;
}

/** How long the page waits before asking again whether a load has finished. */
const FINALIZE_PAUSE_MS = 250;

/** New, open, save and save-as of the session document, and the quit handshake's questions. */
export function sessionActions(context: AppContext, mixer: MixerState, session: SessionState) {
  const { api, store, act, bridge } = context;
  const prompt = signal<SessionPrompt>(null);
  const status = signal<string>("");
  const recent = signal<RecentSession[]>([]);
  const insertCalls = insertsApi(bridge);
  /** Where a failure shows: the start screen, or the session's status line. */
  const here = () => (context.screen.value === "daw" ? "session" : "start");

  const sessionsFolder = async (): Promise<string> => {
    const answer: unknown = await api.fs.getSessionsDir();
    if (!isObject(answer) || typeof answer.path !== "string" || answer.path === "")
      throw new BridgeError("IO", "The sessions folder is not available.");
    return answer.path;
  };

  /** Reads everything the document holds back from the native side; the external plug-ins'
      states are written beside the project file first ("dirty": only what changed since the
      last save into the same file). */
  const readNativeLists = async (stateScope: "all" | "dirty") => {
    const optional = (read: Promise<unknown>) =>
      read.then(
        (list) => (Array.isArray(list) ? list : null),
        () => null,
      );
    const [tracks, regions, clips, markers, transport, sends, inserts] = await Promise.all([
      api.tracks.getAll(),
      api.regions.getAll(),
      api.clips.getAll(),
      api.markers.getAll(),
      api.transport.getState(),
      optional(api.sends.getAll()),
      optional(insertCalls.getAllWithExternalState(stateScope)),
    ]);
    return { tracks, regions, clips, markers, transport: transport as TransportState, sends, inserts };
  };

  const writeTo = (path: string) =>
    act("session", async () => {
      session.saving.value = true;
      try {
        const folder = folderOf(path);
        const made: unknown = await api.fs.ensureDir(folder);
        if (isObject(made) && made.success === false) throw new BridgeError("IO", `Could not make the folder ${folder}.`);

        // The plug-in states go beside the session file, before the list that names them.
        const previous = session.path.value;
        await api.session.setProjectPath(path);
        const lists = await readNativeLists(previous === path ? "dirty" : "all");

        // Inactive inserts keep the states saved beside the previous file: they move along.
        const carried = previous ? stateReferencesToCarry(lists.inserts ?? []) : [];
        if (previous && folderOf(previous) !== folder && carried.length > 0) await insertCalls.copyStateSidecars(folderOf(previous), folder, carried);
        const document = buildSessionDocument(
          lists,
          {
            loopRange: session.loopRange.value,
            panDepthDb: mixer.panDepth.value,
            projectFolder: folder,
            audio: session.audio.value,
            regionAnalyses: toDocument(regionJobsFor(context).analyses.value),
          },
          session.kept,
        );
        await writeFileAtomically(api.fs, path, serializeSessionDocument(document));
        session.path.value = path;
        context.history.markSaved();
        session.edited.value = false;
        status.value = `Saved ${sessionNameOf(path)}.`;
        return true;
      } finally {
        session.saving.value = false;
      }
    });

  /** The native lists as they are now, taken as the state the session starts from (a list
      that a push renewed meanwhile keeps the push's). After an open, `beforeFinalize` holds
      the lists the page had when the load's last step was asked for: that step pushes every
      list in full, and a list that has arrived since is not read a second time (in a large
      session the region list is the largest text the page reads). */
  const readListsBack = async (beforeFinalize?: ListsBeforeFinalize) => {
    if (beforeFinalize) await context.pushes.settled();
    const pushed = (list: { peek(): unknown }, before: unknown) => beforeFinalize !== undefined && list.peek() !== before;
    await Promise.all([
      pushed(store.tracks, beforeFinalize?.tracks) ? undefined : readUnlessPushed(store.tracks, api.tracks.getAll()),
      pushed(store.markers, beforeFinalize?.markers) ? undefined : readUnlessPushed(store.markers, api.markers.getAll() as Promise<typeof store.markers.value>),
      readUnlessPushed(store.transport, api.transport.getState()),
      // A full list: the next delta that does not follow it asks for a full list again.
      pushed(store.regions, beforeFinalize?.regions)
        ? undefined
        : readUnlessPushed(store.regions, api.regions.getAll().then((regions) => ({ seq: 0, regions: regions as typeof store.regions.value.regions, whole: true }))),
    ]);
  };

  /** The page's own state of a session that begins now. */
  const begin = (path: string | null, document: SessionDocument | null) => {
    session.path.value = path;
    const loop = document?.loopRange as { startTicks?: unknown; endTicks?: unknown } | undefined;
    session.loopRange.value =
      loop && typeof loop.startTicks === "number" && typeof loop.endTicks === "number" ? { startTicks: loop.startTicks, endTicks: loop.endTicks } : null;
    session.kept = document
      ? {
          ...(Array.isArray(document.sends) ? { sends: document.sends } : {}),
          ...(Array.isArray(document.inserts) ? { inserts: document.inserts } : {}),
          ...(Array.isArray(document.clips) ? { clips: document.clips } : {}),
        }
      : {};
    const depth = document?.panDepthDb;
    mixer.panDepth.value = typeof depth === "number" && [-2.5, -3, -4.5, -6].includes(depth) ? (depth as typeof mixer.panDepth.value) : -3;
    context.history.clear();
    regionJobsFor(context).analyses.value = fromDocument(document?.regionAnalyses);
    session.edited.value = false;
    status.value = "";
  };

  /** Before the open session is replaced: a running bounce is stopped and its render
      waited for; one that does not stop in time keeps the session (the native side's
      "ENGINE_BUSY" text is shown). */
  const stopRendersForReplacement = () => bridge.call("session.prepareReplacement");

  /** Runs `then` now, or once the user has said what becomes of unsaved changes. */
  const whenFreeToReplace = (then: () => void) => {
    if (context.screen.value === "daw" && session.edited.value) prompt.value = { kind: "replace", then };
    else then();
  };

  /** A new empty session: "session.reset" when one is open, then the workspace and the
      default audio devices at their own rate. */
  const enterNewSession = async () => {
    if (session.loading.value) return;
    const where = here();
    const wasOpen = context.screen.value === "daw";
    session.loading.value = { phase: "Starting a new session", current: 0, total: 1 };
    try {
      const entered = await act(where, async () => {
        if (wasOpen) {
          await stopRendersForReplacement();
          await api.session.reset();
        }
        await api.app.enterDaw();
        const prepared = await prepareSessionAudio(api.devices, DEFAULT_SESSION_AUDIO);
        session.audio.value = prepared.audio;
        session.audioProblem.value = prepared.problem;
        await readListsBack();
        return true;
      });
      if (!entered) return;
      begin(null, null);
      context.screen.value = "daw";
    } finally {
      session.loading.value = null;
    }
  };

  /** Opens the document at `path`; a document that cannot be opened leaves everything as
      it was and says why where the user asked. */
  const openPath = async (path: string) => {
    if (session.loading.value) return;
    const where = here();
    session.loading.value = { phase: "Reading the session", current: 0, total: 1 };
    try {
      const opened = await act(where, async (): Promise<OpenedSession> => {
        const started = performance.now();
        let listsBeforeFinalize: ListsBeforeFinalize | undefined;
        const read: unknown = await api.fs.readFile(path);
        const readMs = performance.now() - started;
        if (!isObject(read) || read.success !== true || typeof read.contents !== "string")
          throw new BridgeError("IO", isObject(read) && typeof read.error === "string" ? read.error : `The session ${path} could not be read.`);
        if (context.screen.value === "daw") await stopRendersForReplacement();
        const result = await openSessionText(
          {
            api,
            onHydrationProgress: (handler) => context.pushes.on("hydrationProgress", handler),
            progress: (progress) => (session.loading.value = progress),
            pause: () => new Promise((resolve) => setTimeout(resolve, FINALIZE_PAUSE_MS)),
            current: context.screen.value === "daw" ? { audio: session.audio.value } : null,
            beforeFinalize: () => (listsBeforeFinalize = { tracks: store.tracks.peek(), markers: store.markers.peek(), regions: store.regions.peek() }),
          },
          read.contents,
          path,
        );
        const listsRead = performance.now();
        await readListsBack(listsBeforeFinalize);
        const phases = describePhaseTimes([["read", readMs], ...result.phaseTimes, ["lists", performance.now() - listsRead]]);
        void api.app.log(`session opened in ${Math.round(performance.now() - started)} ms (${phases}): ${path}`).catch(() => undefined);
        return result;
      });
      if (!opened) return;
      begin(path, opened.document);
      session.audio.value = opened.audio;
      session.audioProblem.value = opened.audioProblem;
      context.screen.value = "daw";
      status.value = `Opened ${sessionNameOf(path)}.`;
      if (opened.failures.length > 0) session.failures.value = { name: sessionNameOf(path), details: opened.failures };
      offerToLocate(context, missingClipsOf(savedClipsOf(opened.document, folderOf(path)), store.regions.value.regions));
    } finally {
      session.loading.value = null;
    }
  };

  /** Opens the session's audio devices again ("Try again" after they did not open). */
  const retryAudio = async () => {
    const prepared = await prepareSessionAudio(api.devices, session.audio.value);
    session.audio.value = prepared.audio;
    session.audioProblem.value = prepared.problem;
  };

  const refreshRecent = async () => {
    const list = await listRecentSessions(api.fs).catch(() => null);
    if (list) recent.value = list;
  };

  return {
    prompt,
    /** The last save's outcome, for the status line. */
    status,
    /** The sessions of the sessions folder, newest first (see `refreshRecent`). */
    recent,
    refreshRecent,
    retryAudio,
    newSession: () => whenFreeToReplace(() => void enterNewSession()),
    /** Opens a session document by its path (the recent list, the open request of a
        second start or the command line). */
    open: (path: string) => whenFreeToReplace(() => void openPath(path)),
    /** Asks for a session document with the native file chooser; "projectPathChosen"
        opens it. */
    chooseAndOpen: () =>
      act(here(), async () => {
        const folder = await sessionsFolder().catch(() => "");
        await api.fs.chooseProjectFile(folder);
      }),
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
      const exists: unknown = await api.fs.fileExists(path);
      return { path, exists: isObject(exists) && exists.exists === true };
    },
    writeTo,
    /** Quit: the native side asks the page first ("appQuitRequested"). */
    quit: () => act("session", () => api.app.closeWindow()),
    confirmQuit: () => act("session", () => api.app.confirmQuit()),
    cancelQuit: () => act("session", () => api.app.cancelQuit()),
  };
}

export type SessionActions = ReturnType<typeof sessionActions>;

/** The clips a session document names, with their paths made absolute. */
function savedClipsOf(document: SessionDocument, projectFolder: string): MissingClip[] {
  const rows = Array.isArray(document.clips) ? document.clips.filter(isObject) : [];
  return rows.flatMap((row) => {
    const clip = clipImportOf(row, projectFolder);
    return clip ? [{ clipId: clip.clipId, path: clip.filePath }] : [];
  });
}
