import { installMenusAndKeys } from "../menus/menuSync";
import { registerAppCommands } from "../menus/appCommands";
import { createMixerState } from "../mixer/mixerState";
import { sessionActions } from "../session/sessionActions";
import { watchSessionEdits } from "../session/sessionEdits";
import { createSessionState } from "../session/sessionState";
import { quitHandshake } from "../session/quitHandshake";
import type { AppContext } from "./context";

/** The state around the screens: the mixer panel, the session document and its
    questions, the menus and the keyboard. `install` wires it to the page and returns the
    function that takes it down again. */
export function createWorkspace(context: AppContext) {
  const mixer = createMixerState();
  const session = createSessionState();
  const actions = sessionActions(context, mixer, session);
  const quit = quitHandshake(context, session, actions);

  const install = () => {
    const stops = [
      registerAppCommands(context, mixer, actions),
      installMenusAndKeys(context),
      watchSessionEdits(context, mixer, session),
      quit.install(),
    ];
    return () => stops.forEach((stop) => stop());
  };

  return { mixer, session, actions, shutdownNotice: quit.shutdownNotice, install };
}

export type Workspace = ReturnType<typeof createWorkspace>;
