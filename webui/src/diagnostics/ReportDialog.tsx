import { useMemo } from "preact/hooks";
import type { Diagnostics } from "./diagnosticsState";
import { describeIncident } from "./incidentText";
import { detailsOf, incidentType, objectOf, printable, reportId, textOf, whenText, type Report } from "./reportFields";
import { slowStartCause } from "./slowStart";
import { uploadBody } from "./upload";
import { tooltip } from "../ui/Tooltip";

const LOGS: [string, string][] = [
  ["diagnosticLogTail", "Diagnostic log"],
  ["sessionLogTail", "Session log"],
  ["nativeTraceTail", "Trace log"],
];

function pluginsInvolved(report: Report): string[] {
  const details = detailsOf(report);
  const names = new Set<string>();
  const add = (value: unknown) => {
    const p = objectOf(value);
    const name = textOf(p.pluginName);
    if (name) names.add(`${name}${textOf(p.pluginFormat) ? ` (${textOf(p.pluginFormat)})` : ""}`);
  };
  const fault = objectOf(details.pluginFault);
  if (Array.isArray(fault.plugins)) fault.plugins.forEach(add);
  add(details.lastPluginAction);
  if (textOf(details.pluginName)) add(details);
  return [...names];
}

function recentActions(report: Report): string[] {
  const events = Array.isArray(report.recentEvents) ? report.recentEvents : [];
  const texts = events.map((e) => (typeof e === "string" ? e : textOf(objectOf(e).text) || textOf(objectOf(e).event) || JSON.stringify(e)));
  return texts.slice(-20).map(printable);
}

/** One report: what happened, what it holds, and exactly what would be sent. */
export function ReportDialog({ diagnostics, report }: { diagnostics: Diagnostics; report: Report }) {
  const incident = describeIncident(report);
  const body = useMemo(() => uploadBody(report), [report]);
  const id = reportId(report);
  const state = diagnostics.sending.value[id];
  const hasAddress = diagnostics.online.addresses.value.reportUrl !== "";
  const close = () => (diagnostics.openReport.value = null);
  const slow = incidentType(report).startsWith("slow_") ? slowStartCause(detailsOf(report).summary) : null;
  const plugins = pluginsInvolved(report);
  const stack = textOf(report.nativeStack);

  return (
    <div class="modal-backdrop">
      <div class="dialog report-dialog" role="dialog" aria-modal="true" aria-label="Report" onKeyDown={(event) => event.key === "Escape" && close()}>
        <h2>Report</h2>
        <dl class="report-sections">
          <dt>What happened</dt>
          <dd>
            {incident.sentence}
            {incident.facts.map((fact) => (
              <div class="muted">{fact}</div>
            ))}
          </dd>
          <dt>When</dt>
          <dd>{whenText(report)}</dd>
          <dt>Program and system</dt>
          <dd>
            Quillmoor Pro {textOf(report.appVersion)} · {textOf(report.operatingSystem)} · {textOf(report.cpuModel) || textOf(report.cpuVendor)}
            {typeof report.logicalCpuCount === "number" ? ` · ${report.logicalCpuCount} logical processors` : ""}
            {typeof report.peakRssMb === "number" && report.peakRssMb > 0 ? ` · peak memory ${Math.round(report.peakRssMb)} MB` : ""}
          </dd>
          {plugins.length > 0 && (
            <>
              <dt>Plug-ins involved</dt>
              <dd>{plugins.join(", ")}</dd>
            </>
          )}
          <dt>Your last actions</dt>
          <dd>
            <ol class="report-actions">
              {recentActions(report).map((action) => (
                <li>{action}</li>
              ))}
              {textOf(report.lastAction) && <li>Last: {textOf(report.lastAction)}</li>}
            </ol>
          </dd>
          <dt>Logs</dt>
          <dd>
            {LOGS.map(([key, label]) =>
              textOf(report[key]) ? (
                <details>
                  <summary>{label}</summary>
                  <pre class="report-log" tabIndex={0} aria-label={label}>
                    {textOf(report[key])}
                  </pre>
                </details>
              ) : null,
            )}
          </dd>
          {stack && (
            <>
              <dt>Stack</dt>
              <dd>
                <pre class="report-log" tabIndex={0} aria-label="Stack">
                  {stack}
                </pre>
              </dd>
            </>
          )}
          {slow && (
            <>
              <dt>Why the start was slow</dt>
              <dd>
                {slow.sentence}
                {slow.figures.map((f) => (
                  <div class="muted">{f}</div>
                ))}
              </dd>
            </>
          )}
        </dl>
        <label class="report-body">
          <span>Exactly what will be sent</span>
          <textarea readOnly aria-label="Exactly what will be sent" value={body} rows={6} spellcheck={false} />
        </label>
        {state?.kind === "sending" && <progress aria-label="Sending the report" />}
        {state?.kind === "done" && (
          <p class={state.outcome.kind === "delivered" ? "report-sent" : "field-problem"} role="status">
            {state.text}
          </p>
        )}
        <div class="dialog-buttons">
          <button
            type="button"
            class="primary"
            aria-disabled={!hasAddress || state?.kind === "sending"}
            {...tooltip(hasAddress ? undefined : "No report address is set: enter one in Help › Online Services…")}
            onClick={() => hasAddress && void diagnostics.send(report)}
          >
            Send
          </button>
          <button type="button" onClick={() => void diagnostics.save(report)}>
            Save…
          </button>
          <button type="button" onClick={() => void diagnostics.discard(report)}>
            Delete
          </button>
          <button type="button" onClick={close}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
