import { ProgressBar } from "../ui/ProgressBar";
import type { PluginsState } from "./pluginsState";
import { indicatorText, progressText } from "./scanProgress";
import { tooltip } from "../ui/Tooltip";

/** A scan the program started on its own (at start-up): a short line with a thin bar
    that opens the plug-in manager, gone when the scan completes. */
export function PluginScanIndicator({ plugins }: { plugins: PluginsState }) {
  const scan = plugins.scan.value;
  if (!scan.scanning || scan.origin !== "program") return null;
  return (
    <div role="status" aria-label="Plug-in scan" class="plugin-scan-indicator">
      <button type="button" class="link" {...tooltip("Show the plug-in manager")} onClick={() => plugins.open()}>
        {indicatorText(scan)}
      </button>
      <ProgressBar class="thin" label="Start-up plug-in scan" value={scan.current} max={scan.total} text={progressText(scan)} />
    </div>
  );
}
