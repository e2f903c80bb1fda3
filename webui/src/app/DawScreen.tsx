// The session screen: the arrange view with its bars, panels and dialogs. It is built into a
// bundle of its own, so the start screen's code loads, runs and paints before any of this.
import type { AppContext } from "./context";
import type { Workspace } from "./workspace";
import { SessionStatus } from "../session/SessionStatus";
import { LastTimeCard } from "../diagnostics/LastTimeCard";
import { TransportBar } from "../screens/TransportBar";
import { ArrangeView } from "../arrange/ArrangeView";
import { MenuBar } from "../menus/MenuBar";
import { MixerPanel } from "../mixer/MixerPanel";
import { BottomPanel } from "./BottomPanel";
import { MainMidiEditor } from "../midi/MainMidiEditor";
import { ParameterPanel } from "../mixer/inserts/ParameterPanel";
import { PluginBrowser } from "../mixer/inserts/PluginBrowser";
import { PluginScanIndicator } from "../plugins/PluginScanIndicator";
import { BounceDialog } from "../bounce/BounceDialog";
import { LoudnessDialog } from "../loudness/LoudnessDialog";
import { InputCaptureDialog } from "../recording/InputCaptureDialog";
import { SampleContentDialog } from "../instruments/SampleContentDialog";
import { FilesPanel } from "../files/FilesPanel";
import { AccountControl, TransfersControl, UpdateBanner } from "../online/OnlineControls";

export function DawScreen({ context, workspace }: { context: AppContext; workspace: Workspace }) {
  return (
    <>
      <Daw context={context} workspace={workspace} />
      <BounceDialog state={workspace.bounce} resourceRoot={context.bridge.resourceRoot} />
      <LoudnessDialog state={workspace.loudness} resourceRoot={context.bridge.resourceRoot} />
      <SampleContentDialog state={workspace.sampleContent} />
      <InputCaptureDialog capture={workspace.inputCapture} resourceRoot={context.bridge.resourceRoot} />
    </>
  );
}

function Daw({ context, workspace }: { context: AppContext; workspace: Workspace }) {
  const panelOpen = workspace.bottom.open.value;
  return (
    <div class={`daw ${panelOpen ? "with-panel" : ""}`}>
      <div class="topbar">
        <MenuBar commands={context.commands} />
        <SessionStatus context={context} session={workspace.session} actions={workspace.actions} />
        <PluginScanIndicator plugins={workspace.plugins} />
        <TransfersControl online={workspace.online} />
        <AccountControl online={workspace.online} />
      </div>
      <div class="top-notices">
        <LastTimeCard diagnostics={workspace.diagnostics} />
        <UpdateBanner online={workspace.online} />
        <TransportBar context={context} />
      </div>
      <div class="arrange-row">
        <main class="arrange">
          <ArrangeView context={context} midi={workspace.midi} markersShown={workspace.markersShown.value} inserts={workspace.inserts} />
        </main>
        {workspace.files.open.value && <FilesPanel files={workspace.files} online={workspace.online} />}
      </div>
      {panelOpen && (
        <BottomPanel
          panel={workspace.bottom}
          onResized={(height) => context.preferences.set("mixerHeight", height)}
          mixer={() => <MixerPanel context={context} mixer={workspace.mixer} inserts={workspace.inserts} measure={(trackId) => workspace.loudness.show(trackId)} />}
          midi={() => <MainMidiEditor context={context} midi={workspace.midi} />}
        />
      )}
      {workspace.inserts.panel.value && <ParameterPanel context={context} inserts={workspace.inserts} />}
      {workspace.inserts.browser.value && <PluginBrowser context={context} inserts={workspace.inserts} />}
    </div>
  );
}
