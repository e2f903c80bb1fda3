import { useEffect, useMemo } from "preact/hooks";
import type { AppContext } from "./context";
import { createWorkspace, Workspace } from "./workspace";
import { StartScreen } from "../screens/StartScreen";
import { TransportBar } from "../screens/TransportBar";
import { ArrangeView } from "../arrange/ArrangeView";
import { MenuBar } from "../menus/MenuBar";
import { MixerPanel } from "../mixer/MixerPanel";
import { ParameterPanel } from "../mixer/inserts/ParameterPanel";
import { PluginBrowser } from "../mixer/inserts/PluginBrowser";
import { SessionDialogs } from "../session/SessionDialogs";
import { SessionStatus, ShutdownNotice } from "../session/SessionStatus";
import { SessionLoading } from "../session/SessionLoading";
import { FilesPanel } from "../files/FilesPanel";
import { AccountControl, TransfersControl, UpdateBanner } from "../online/OnlineControls";
import { OnlineServicesDialog } from "../online/OnlineServicesDialog";
import { LastTimeCard } from "../diagnostics/LastTimeCard";
import { ReportDialog } from "../diagnostics/ReportDialog";
import { DiagnosticsWindow } from "../diagnostics/DiagnosticsWindow";
import { ReportProblemDialog } from "../diagnostics/ReportProblemDialog";

export function App({ context }: { context: AppContext }) {
  const workspace = useMemo(() => createWorkspace(context), [context]);
  useEffect(() => workspace.install(), [workspace]);

  return (
    <>
      {context.screen.value === "start" ? (
        <>
          <LastTimeCard diagnostics={workspace.diagnostics} />
          <StartScreen context={context} actions={workspace.actions} />
        </>
      ) : (
        <Daw context={context} workspace={workspace} />
      )}
      <SessionDialogs context={context} session={workspace.session} actions={workspace.actions} />
      <SessionLoading session={workspace.session} />
      {workspace.online.dialogOpen.value && <OnlineServicesDialog online={workspace.online} onClose={() => (workspace.online.dialogOpen.value = false)} />}
      {workspace.diagnostics.windowTab.value && (
        <DiagnosticsWindow
          diagnostics={workspace.diagnostics}
          caseDeps={{ context, session: workspace.session, save: () => workspace.actions.save() }}
        />
      )}
      {workspace.diagnostics.problemDialog.value && <ReportProblemDialog diagnostics={workspace.diagnostics} />}
      {workspace.diagnostics.openReport.value && <ReportDialog diagnostics={workspace.diagnostics} report={workspace.diagnostics.openReport.value} />}
      <ShutdownNotice notice={workspace.shutdownNotice.value} />
    </>
  );
}

function Daw({ context, workspace }: { context: AppContext; workspace: Workspace }) {
  const mixerShown = workspace.mixer.visible.value;
  return (
    <div class={`daw ${mixerShown ? "with-mixer" : ""}`}>
      <div class="topbar">
        <MenuBar commands={context.commands} />
        <SessionStatus context={context} session={workspace.session} actions={workspace.actions} />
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
          <ArrangeView context={context} />
        </main>
        {workspace.files.open.value && <FilesPanel files={workspace.files} online={workspace.online} />}
      </div>
      {mixerShown && <MixerPanel context={context} mixer={workspace.mixer} inserts={workspace.inserts} />}
      {workspace.inserts.panel.value && <ParameterPanel context={context} inserts={workspace.inserts} />}
      {workspace.inserts.browser.value && <PluginBrowser context={context} inserts={workspace.inserts} />}
    </div>
  );
}
