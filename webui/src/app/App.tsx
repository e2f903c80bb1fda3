import { useEffect, useMemo } from "preact/hooks";
import type { AppContext } from "./context";
import { createWorkspace } from "./workspace";
import { lazyModule } from "./lazyModule";
import { StartScreen } from "../screens/StartScreen";
import { ImportMidiDialog } from "../midi/ImportMidiDialog";
import { SessionDialogs } from "../session/SessionDialogs";
import { ShutdownNotice } from "../session/SessionStatus";
import { SessionLoading } from "../session/SessionLoading";
import { PluginsDialog } from "../plugins/PluginsDialog";
import { NoticeArea } from "../notices/NoticeArea";
import { TooltipLayer } from "../ui/Tooltip";
import { PreferencesDialog } from "../preferences/PreferencesDialog";
import { OnlineServicesDialog } from "../online/OnlineServicesDialog";
import { LastTimeCard } from "../diagnostics/LastTimeCard";
import { ReportDialog } from "../diagnostics/ReportDialog";
import { DiagnosticsWindow } from "../diagnostics/DiagnosticsWindow";
import { ReportProblemDialog } from "../diagnostics/ReportProblemDialog";
import { SessionSettingsDialog } from "../devices/SessionSettingsDialog";

// Loaded once the start screen is on screen (or at once when a session is opened first).
const sessionScreen = lazyModule(() => import("./DawScreen"));

export function App({ context }: { context: AppContext }) {
  const workspace = useMemo(() => createWorkspace(context), [context]);
  useEffect(() => workspace.install(), [workspace]);
  const onStart = context.screen.value === "start";
  useEffect(() => {
    if (!onStart || context.started.value) void sessionScreen.load();
  }, [onStart, context.started.value]);
  const loaded = sessionScreen.value.value;

  return (
    <>
      {onStart ? (
        <>
          <LastTimeCard diagnostics={workspace.diagnostics} />
          <StartScreen context={context} actions={workspace.actions} plugins={workspace.plugins} />
        </>
      ) : (
        loaded && <loaded.DawScreen context={context} workspace={workspace} />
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

