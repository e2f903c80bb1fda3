import { useState } from "preact/hooks";
import "./diagnostics.css";
import type { Diagnostics, DiagnosticsTab } from "./diagnosticsState";
import { LastStartTab } from "./LastStartTab";
import { ReportsTab } from "./ReportsTab";
import { SupportCaseTab, type CaseDeps } from "./SupportCaseTab";
import { TraceLogTab } from "./TraceLogTab";

const TABS: [DiagnosticsTab, string][] = [
  ["reports", "Reports"],
  ["lastStart", "Last start"],
  ["trace", "Trace log"],
  ["case", "Support case"],
];

/** Help › Diagnostics…: the report queue, the last start, the trace log and support cases. */
export function DiagnosticsWindow({ diagnostics, caseDeps }: { diagnostics: Diagnostics; caseDeps: CaseDeps }) {
  const tab = diagnostics.windowTab.value ?? "reports";
  const close = () => (diagnostics.windowTab.value = null);
  const [focusTab, setFocusTab] = useState<DiagnosticsTab | null>(null);

  return (
    <div class="modal-backdrop">
      <div
        class="dialog diagnostics-window"
        role="dialog"
        aria-modal="true"
        aria-labelledby="diagnostics-title"
        onKeyDown={(event) => event.key === "Escape" && !diagnostics.openReport.value && close()}
      >
        <h2 id="diagnostics-title">Diagnostics</h2>
        <div role="tablist" aria-label="Diagnostics">
          {TABS.map(([key, label], index) => (
            <button
              type="button"
              role="tab"
              id={`diagnostics-tab-${key}`}
              aria-selected={tab === key}
              aria-controls="diagnostics-panel"
              tabIndex={tab === key ? 0 : -1}
              ref={(element) => focusTab === key && element?.focus()}
              onClick={() => (diagnostics.windowTab.value = key)}
              onKeyDown={(event) => {
                if (event.key !== "ArrowRight" && event.key !== "ArrowLeft") return;
                const next = TABS[(index + (event.key === "ArrowRight" ? 1 : TABS.length - 1)) % TABS.length][0];
                diagnostics.windowTab.value = next;
                setFocusTab(next);
              }}
            >
              {label}
            </button>
          ))}
        </div>
        <div role="tabpanel" id="diagnostics-panel" aria-labelledby={`diagnostics-tab-${tab}`} class="diagnostics-panel">
          {tab === "reports" && <ReportsTab diagnostics={diagnostics} />}
          {tab === "lastStart" && <LastStartTab diagnostics={diagnostics} />}
          {tab === "trace" && <TraceLogTab diagnostics={diagnostics} />}
          {tab === "case" && <SupportCaseTab diagnostics={diagnostics} deps={caseDeps} />}
        </div>
        <div class="dialog-buttons">
          <button type="button" onClick={close}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
