import { useEffect, useMemo } from "preact/hooks";
import type { AppContext } from "./context";
import { createWorkspace, Workspace } from "./workspace";
import { StartScreen } from "../screens/StartScreen";
import { TransportBar } from "../screens/TransportBar";
import { ArrangeView } from "../arrange/ArrangeView";
import { MenuBar } from "../menus/MenuBar";
import { MixerPanel } from "../mixer/MixerPanel";
import { BottomPanel } from "./BottomPanel";
import { MainMidiEditor } from "../midi/MainMidiEditor";
import { ImportMidiDialog } from "../midi/ImportMidiDialog";
import { ParameterPanel } from "../mixer/inserts/ParameterPanel";
import { PluginBrowser } from "../mixer/inserts/PluginBrowser";
import { SessionDialogs } from "../session/SessionDialogs";
import { SessionStatus, ShutdownNotice } from "../session/SessionStatus";
import { SessionLoading } from "../session/SessionLoading";
import { PluginsDialog } from "../plugins/PluginsDialog";
import { PluginScanIndicator } from "../plugins/PluginScanIndicator";
import { BounceDialog } from "../bounce/BounceDialog";
import { LoudnessDialog } from "../loudness/LoudnessDialog";
import { InputCaptureDialog } from "../recording/InputCaptureDialog";
import { SampleContentDialog } from "../instruments/SampleContentDialog";
import { NoticeArea } from "../notices/NoticeArea";
import { TooltipLayer } from "../ui/Tooltip";
import { PreferencesDialog } from "../preferences/PreferencesDialog";
import { FilesPanel } from "../files/FilesPanel";
import { AccountControl, TransfersControl, UpdateBanner } from "../online/OnlineControls";
import { OnlineServicesDialog } from "../online/OnlineServicesDialog";
import { LastTimeCard } from "../diagnostics/LastTimeCard";
import { ReportDialog } from "../diagnostics/ReportDialog";
import { DiagnosticsWindow } from "../diagnostics/DiagnosticsWindow";
import { ReportProblemDialog } from "../diagnostics/ReportProblemDialog";
import { SessionSettingsDialog } from "../devices/SessionSettingsDialog";

export function App({ context }: { context: AppContext }) {
  const workspace = useMemo(() => createWorkspace(context), [context]);
  useEffect(() => workspace.install(), [workspace]);

  return (
    <>
      {context.screen.value === "start" ? (
        <>
          <LastTimeCard diagnostics={workspace.diagnostics} />
          <StartScreen context={context} actions={workspace.actions} plugins={workspace.plugins} />
        </>
      ) : (
        <>
          <Daw context={context} workspace={workspace} />
          <BounceDialog state={workspace.bounce} resourceRoot={context.bridge.resourceRoot} />
          <LoudnessDialog state={workspace.loudness} resourceRoot={context.bridge.resourceRoot} />
          <SampleContentDialog state={workspace.sampleContent} />
          <InputCaptureDialog capture={workspace.inputCapture} resourceRoot={context.bridge.resourceRoot} />
        </>
      )}
      <SessionDialogs context={context} session={workspace.session} actions={workspace.actions} />
      <ImportMidiDialog context={context} />
      <SessionLoading session={workspace.session} />
      <PluginsDialog context={context} plugins={workspace.plugins} />
      {workspace.preferencesOpen.value && <PreferencesDialog context={context} onClose={() => (workspace.preferencesOpen.value = false)} />}
      {workspace.online.dialogOpen.value && <OnlineServicesDialog online={workspace.online} onClose={() => (workspace.online.dialogOpen.value = false)} />}
      {workspace.diagnostics.windowTab.value && (
        <DiagnosticsWindow
          diagnostics={workspace.diagnostics}
          caseDeps={{ context, session: workspace.session, save: () => workspace.actions.save() }}
        />
      )}
      {workspace.devices.open.value && <SessionSettingsDialog devices={workspace.devices} />}
      {workspace.diagnostics.problemDialog.value && <ReportProblemDialog diagnostics={workspace.diagnostics} />}
      {workspace.diagnostics.openReport.value && <ReportDialog diagnostics={workspace.diagnostics} report={workspace.diagnostics.openReport.value} />}
      <ShutdownNotice notice={workspace.shutdownNotice.value} />
      <NoticeArea center={context.notices} copyText={(text) => context.bridge.call("clipboard.setText", { text })} />
      <TooltipLayer enabled={workspace.helpTooltips} />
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
