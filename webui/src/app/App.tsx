import { useEffect, useMemo } from "preact/hooks";
import type { AppContext } from "./context";
import { createWorkspace, type Workspace } from "./workspace";
import { lazyModule } from "./lazyModule";
import { StartScreen } from "../screens/StartScreen";
import { ImportMidiDialog } from "../midi/ImportMidiDialog";
import { SessionDialogs } from "../session/SessionDialogs";
import { ShutdownNotice } from "../session/SessionStatus";
import { SessionLoading } from "../session/SessionLoading";
import { PluginsDialog } from "../plugins/PluginsDialog";
import { NoticeArea } from "../notices/NoticeArea";
import { TooltipLayer } from "../ui/Tooltip";
import { LastTimeCard } from "../diagnostics/LastTimeCard";

// Loaded once the start screen is on screen (or at once when a session is opened first, or
// a dialog is asked for).
const sessionScreen = lazyModule(() => import("./DawScreen"));
const onDemandDialogs = lazyModule(() => import("./OnDemandDialogs"));

export function App({ context }: { context: AppContext }) {
  const workspace = useMemo(() => createWorkspace(context), [context]);
  useEffect(() => workspace.install(), [workspace]);
  const onStart = context.screen.value === "start";
  useEffect(() => {
    if (!onStart || context.started.value) void sessionScreen.load();
  }, [onStart, context.started.value]);
  const dialogWanted = isDialogWanted(workspace);
  useEffect(() => {
    if (dialogWanted || context.started.value) void onDemandDialogs.load();
  }, [dialogWanted, context.started.value]);
  const loaded = sessionScreen.value.value;
  const dialogs = onDemandDialogs.value.value;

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
      {dialogs && <dialogs.OnDemandDialogs context={context} workspace={workspace} />}
      <ShutdownNotice notice={workspace.shutdownNotice.value} />
      <NoticeArea center={context.notices} copyText={(text) => context.bridge.call("clipboard.setText", { text })} />
      <TooltipLayer enabled={workspace.helpTooltips} />
    </>
  );
}

function isDialogWanted(workspace: Workspace): boolean {
  const { diagnostics } = workspace;
  return (
    workspace.preferencesOpen.value ||
    workspace.online.dialogOpen.value ||
    workspace.devices.open.value ||
    Boolean(diagnostics.windowTab.value || diagnostics.problemDialog.value || diagnostics.openReport.value)
  );
}
