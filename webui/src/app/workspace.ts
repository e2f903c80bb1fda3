import { computed, effect, signal } from "@preact/signals";
import { createBounceState } from "../bounce/bounceState";
import { createFilesState } from "../files/filesState";
import { createLoudnessState } from "../loudness/loudnessState";
import { createSampleContentState } from "../instruments/sampleContentState";
import { createInputCapture } from "../recording/inputCapture";
import { installOverlayReport } from "./overlayReport";
import { setInAppOverlays } from "../bridge/pluginWindowApi";
import { installMenusAndKeys } from "../menus/menuSync";
import { createOnline } from "../online/onlineState";
import { createDiagnostics } from "../diagnostics/diagnosticsState";
import { createDeviceSettings } from "../devices/deviceSettingsState";
import { registerAppCommands } from "../menus/appCommands";
import { createMixerState } from "../mixer/mixerState";
import { createBottomPanel } from "./BottomPanel";
import { createMidiWorkspace } from "../midi/midiWorkspace";
import { registerMidiCommands } from "../midi/midiCommands";
import { createPluginsState } from "../plugins/pluginsState";
import { createInsertsState } from "../mixer/inserts/insertsState";
import { isObject } from "../bridge/errors";
import { installAutomationWindow } from "../automation/automationWindowLink";
import { installInsertGestures } from "../automation/insertGestures";
import { writePassesOf } from "../automation/writePasses";
import { sessionActions } from "../session/sessionActions";
import { watchSessionEdits } from "../session/sessionEdits";
import { createSessionState } from "../session/sessionState";
import { quitHandshake } from "../session/quitHandshake";
import { watchAudioOutput } from "../session/audioOutput";
import { recoverSession, rememberedSession, rememberSession } from "../session/rememberSession";
import { pageStorage } from "../session/sessionMemory";
import type { AppContext } from "./context";

/** The state around the screens: the mixer panel, the plug-in manager, the session
    document and its questions, the menus and the keyboard. `install` wires it to the page
    and returns the function that takes it down again. */

export function createWorkspace(context: AppContext) {
  const mixer = createMixerState(context.store);
  const bottom = createBottomPanel(mixer);
  const midi = createMidiWorkspace(context, () => bottom.show("midi"), () => (bottom.midiShown.value = false));
  const plugins = createPluginsState(context);
  const inserts = createInsertsState(context);
  const session = createSessionState(context.store);
  const actions = sessionActions(context, mixer, session);
  const bounce = createBounceState(context, session);
  const loudness = createLoudnessState(context, session, () => plugins.open("blocked"));
  const quit = quitHandshake(context, session, actions);
  const storage = pageStorage();
  const online = createOnline(context);
  const files = createFilesState(context, online);
  const devices = createDeviceSettings(context, session);
  const diagnostics = createDiagnostics(context, online, {
    openCrashBlockedPlugins: () => plugins.open("blocked"),
    openBufferSize: () => devices.show("bufferSize"),
  });
  const sampleContent = createSampleContentState(context, () => online.addresses.value.sampleContentUrl, inserts.list);
  const inputCapture = createInputCapture(context);

  const install = () => {
    // A page reloaded after its web process died comes back into the session it showed.
    const memory = context.connected ? rememberedSession(storage) : null;
    const pathOf = (data: unknown) => (isObject(data) && typeof data.path === "string" && data.path !== "" ? data.path : null);
    // The window opens maximised or not as the user prefers, once both are known.
    let chromeKnown = false;
    let applied = false;
    const applyWindowPreference = () => {
      if (applied || !chromeKnown || !context.preferences.loaded.peek()) return;
      applied = true;
      const chrome = context.store.windowChrome.peek();
      if (!chrome.fullscreen && chrome.maximized !== context.preferences.values.peek().openMaximised)
        void context.api.app.maximizeWindow().catch(() => {});
    };
    const stopChromeWatch = context.pushes.on("windowChromeState", () => {
      chromeKnown = true;
      queueMicrotask(applyWindowPreference);
    });
    if (context.connected) void context.preferences.load().then(applyWindowPreference);
    // What this build can do, read once: controls of what it cannot do stay hidden.
    if (context.connected)
      void context.api.app.getCapabilities().then(
        (answer) => isObject(answer) && (context.store.capabilities.value = answer as typeof context.store.capabilities.value),
        () => {},
      );
    const stops = [
      stopChromeWatch,
      effect(() => context.history.setStepLimit(context.preferences.values.value.undoSteps)),
      // The bottom panel opens as tall as it was last left.
      effect(() => {
        const saved = context.preferences.values.value.mixerHeight;
        if (saved !== null) bottom.height.value = saved;
      }),
      registerAppCommands(context, mixer, actions, { markersShown, preferencesOpen }, bottom, plugins),
      registerMidiCommands(context),
      // The MIDI editor's note and controller edits are steps of the session's one history.
      (() => {
        midi.undoSink.value = context.history;
        return () => void (midi.undoSink.value = null);
      })(),
      plugins.install(),
      context.commands.registerAll({
        "file.bounce": { run: bounce.show, enabled: () => context.screen.value === "daw" },
        "view.loudness": { run: () => loudness.show(), enabled: () => context.screen.value === "daw" },
        "view.sampleContent": { run: () => sampleContent.show(), enabled: () => context.screen.value === "daw" },
        "view.vocalCapture": { run: () => inputCapture.show(), enabled: () => context.screen.value === "daw" },
      }),
      sampleContent.installState(),
      bounce.install(),
      watchAudioOutput(context, session, actions),
      inserts.install(),
      installAutomationWindow(context).dispose,
      installInsertGestures(context, inserts, writePassesOf(context)),
      installMenusAndKeys(context),
      // Floating windows over the main window step behind it while these are open.
      context.connected ? installOverlayReport((overlays) => setInAppOverlays(context.bridge, overlays)) : () => {},
      watchSessionEdits(context, mixer, session),
      quit.install(),
      online.install(),
      diagnostics.install(),
      devices.install(),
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

  const helpTooltips = computed(() => context.preferences.values.value.helpTooltips);
  /** View > Markers: the markers panel right of the timeline. */
  const markersShown = signal(false);
  const preferencesOpen = signal(false);

  return { mixer, plugins, inserts, bottom, midi, session, actions, bounce, loudness, sampleContent, inputCapture, online, files, diagnostics, devices, shutdownNotice: quit.shutdownNotice, helpTooltips, markersShown, preferencesOpen, install };
}

export type Workspace = ReturnType<typeof createWorkspace>;
