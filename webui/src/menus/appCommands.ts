import type { AppContext } from "../app/context";
import type { MixerState } from "../mixer/mixerState";
import type { SessionActions } from "../session/sessionActions";
import { transportActions } from "../screens/transportActions";

/** The commands the application itself owns: the file, transport and mixer commands.
    The arrange view registers its own (edit, zoom, import). */
export function registerAppCommands(context: AppContext, mixer: MixerState, session: SessionActions): () => void {
  const { commands, store, screen } = context;
  const transport = transportActions(context);
  const inSession = () => screen.value === "daw";
  const hasTransport = () => inSession() && store.transport.value !== null;
  const playable = () => hasTransport() && !store.transport.value?.sampleRateMismatch;

  return commands.registerAll({
    "file.new": { run: () => session.newSession(), enabled: () => context.connected },
    "file.open": { run: () => session.chooseAndOpen(), enabled: () => context.connected },
    "file.save": { run: () => session.save(), enabled: inSession },
    "file.saveAs": { run: () => session.saveAs(), enabled: inSession },
    "file.quit": { run: () => session.quit(), enabled: () => context.connected },
    "view.mixer": {
      run: () => (mixer.visible.value = !mixer.visible.value),
      enabled: inSession,
      checked: () => mixer.visible.value,
    },
    "transport.playStop": { run: transport.playPause, enabled: playable },
    "transport.rewind": { run: transport.rewind, enabled: hasTransport },
    "transport.loop": { run: transport.toggleLoop, enabled: hasTransport, checked: () => store.transport.value?.loop != null },
    "transport.metronome": { run: transport.toggleMetronome, enabled: hasTransport, checked: () => store.transport.value?.metronomeEnabled === true },
  });
}
