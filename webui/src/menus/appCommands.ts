import type { AppContext } from "../app/context";
import type { MixerState } from "../mixer/mixerState";
import type { BottomPanelState } from "../app/BottomPanel";
import type { PluginsState } from "../plugins/pluginsState";
import type { SessionActions } from "../session/sessionActions";
import type { Signal } from "@preact/signals";
import { isTakeRunning, transportActions } from "../screens/transportActions";

/** The commands the application itself owns: the file, transport, mixer and plug-in
    manager commands.
    The arrange view registers its own (edit, zoom, import). */
export function registerAppCommands(
  context: AppContext,
  mixer: MixerState,
  session: SessionActions,
  panels: { markersShown: Signal<boolean>; preferencesOpen: Signal<boolean> },
  bottom: BottomPanelState,
  plugins: PluginsState,
): () => void {
  const { commands, store, screen, history } = context;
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
    "edit.undo": {
      run: () => history.undo(),
      enabled: () => inSession() && history.canUndo.value,
      label: () => (history.undoLabel.value ? `Undo “${history.undoLabel.value}”` : "Undo"),
      unavailableReason: () => (history.busy.value ? "Waiting for the last edit to finish." : "Nothing to undo."),
    },
    "edit.redo": {
      run: () => history.redo(),
      enabled: () => inSession() && history.canRedo.value,
      label: () => (history.redoLabel.value ? `Redo “${history.redoLabel.value}”` : "Redo"),
      unavailableReason: () => (history.busy.value ? "Waiting for the last edit to finish." : "Nothing to redo."),
    },
    "edit.preferences": { run: () => (panels.preferencesOpen.value = true), enabled: () => context.connected },
    "view.markers": {
      run: () => (panels.markersShown.value = !panels.markersShown.value),
      enabled: inSession,
      checked: () => panels.markersShown.value,
    },
    "view.fullScreen": {
      run: () => context.act("session", () => context.api.app.toggleFullscreen()),
      enabled: () => context.connected,
      checked: () => store.windowChrome.value.fullscreen,
    },
    "view.maximise": {
      run: () => context.act("session", () => context.api.app.maximizeWindow()),
      enabled: () => context.connected,
      checked: () => store.windowChrome.value.maximized,
    },
    "transport.suspendAutomation": {
      run: () => context.act("transport", () => context.bridge.call("automation.setSuspended", { suspended: !store.transport.value?.automationSuspended })),
      enabled: hasTransport,
      checked: () => store.transport.value?.automationSuspended === true,
    },
    "view.mixer": {
      // Shows the mixer's tab of the bottom panel, or hides the mixer when that tab shows.
      run: () => (mixer.visible.value && bottom.tab.value === "mixer" ? (mixer.visible.value = false) : bottom.show("mixer")),
      enabled: inSession,
      checked: () => mixer.visible.value && bottom.tab.value === "mixer",
    },
    "view.plugins": { run: () => plugins.open(), enabled: () => context.connected },
    // The way the native crash notices name: the manager on its blocked lists.
    "settings.plugins": { run: () => plugins.open("blocked"), enabled: () => context.connected },
    "transport.playStop": { run: transport.playPause, enabled: playable },
    "transport.rewind": { run: transport.rewind, enabled: hasTransport },
    "transport.record": {
      run: transport.record,
      enabled: () => playable() && store.capabilities.value.canRecordAudio === true,
      checked: () => isTakeRunning(store.transport.value),
      unavailableReason: () => "Recording needs an open session whose device runs at the session's rate.",
    },
    "transport.metronome": { run: transport.toggleMetronome, enabled: hasTransport, checked: () => store.transport.value?.metronomeEnabled === true },
  });
}
