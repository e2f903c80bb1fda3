// The dialogs and windows that open only when asked for (preferences, online services,
// diagnostics and reports, session settings): a bundle of their own, loaded after the start
// screen has painted.
import type { AppContext } from "./context";
import type { Workspace } from "./workspace";
import { PreferencesDialog } from "../preferences/PreferencesDialog";
import { OnlineServicesDialog } from "../online/OnlineServicesDialog";
import { ReportDialog } from "../diagnostics/ReportDialog";
import { DiagnosticsWindow } from "../diagnostics/DiagnosticsWindow";
import { ReportProblemDialog } from "../diagnostics/ReportProblemDialog";
import { SessionSettingsDialog } from "../devices/SessionSettingsDialog";

export function OnDemandDialogs({ context, workspace }: { context: AppContext; workspace: Workspace }) {
  return (
    <>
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
    </>
  );
}
