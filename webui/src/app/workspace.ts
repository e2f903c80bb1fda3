import { createFilesState } from "../files/filesState";
import { installMenusAndKeys } from "../menus/menuSync";
import { createOnline } from "../online/onlineState";
import { createDiagnostics } from "../diagnostics/diagnosticsState";
import { registerAppCommands } from "../menus/appCommands";
import { createMixerState } from "../mixer/mixerState";
import { createInsertsState } from "../mixer/inserts/insertsState";
import { isObject } from "../bridge/errors";
import { sessionActions } from "../session/sessionActions";
import { watchSessionEdits } from "../session/sessionEdits";
import { createSessionState } from "../session/sessionState";
import { quitHandshake } from "../session/quitHandshake";
import { recoverSession, rememberedSession, rememberSession } from "../session/rememberSession";
import { pageStorage } from "../session/sessionMemory";
import type { AppContext } from "./context";

/** The state around the screens: the mixer panel, the session document and its
    questions, the menus and the keyboard. `install` wires it to the page and returns the
    function that takes it down again. */
export function createWorkspace(context: AppContext) {
  const mixer = createMixerState();
  const inserts = createInsertsState(context);
  const session = createSessionState();
  const actions = sessionActions(context, mixer, session);
  const quit = quitHandshake(context, session, actions);
  const storage = pageStorage();
  const online = createOnline(context);
  const files = createFilesState(context, online);
  const diagnostics = createDiagnostics(context, online);

  const install = () => {
    // A page reloaded after its web process died comes back into the session it showed.
    const memory = context.connected ? rememberedSession(storage) : null;
    const pathOf = (data: unknown) => (isObject(data) && typeof data.path === "string" && data.path !== "" ? data.path : null);
    const stops = [
      registerAppCommands(context, mixer, actions),
      inserts.install(),
      installMenusAndKeys(context),
      watchSessionEdits(context, mixer, session),
      quit.install(),
      online.install(),
      diagnostics.install(),
      // Diagnostics read, ask and upload only after the first frame, so the start gains nothing.
      context.started.subscribe((started) => {
        if (started && context.connected) void diagnostics.start().catch((error: unknown) => void context.api.app.log(`diagnostics: ${String(error)}`).catch(() => {}));
      }),
      context.commands.registerAll({
        "view.files": { run: files.toggle, enabled: () => context.screen.value === "daw", checked: () => files.open.value },
      }),
      rememberSession(context, session, mixer, storage),
      context.pushes.on("projectPathChosen", (data) => {
        const path = pathOf(data);
        if (path) actions.open(path);
      }),
      context.pushes.on("openProjectRequested", (data) => {
        const path = pathOf(data);
        if (path) actions.open(path);
      }),
    ];
    if (context.connected) void files.restore().catch(() => {});
    if (memory) void recoverSession(context, session, mixer, memory);
    else if (context.connected) {
      void actions.refreshRecent();
      void context.api.app.getStartupProjectPath().then((answer) => {
        const path = pathOf(answer);
        if (path) actions.open(path);
      }, () => {});
    }
    return () => stops.forEach((stop) => stop());
  };

  return { mixer, inserts, session, actions, online, files, diagnostics, shutdownNotice: quit.shutdownNotice, install };
}

export type Workspace = ReturnType<typeof createWorkspace>;
