import { useEffect, useState } from "preact/hooks";
import type { Diagnostics } from "./diagnosticsState";
import { describeIncident } from "./incidentText";
import { reportId, whenText, type Report } from "./reportFields";
import { uploadBody, utf8Bytes } from "./upload";
import { tooltip } from "../ui/Tooltip";

/** The counted upload failures of each queued report, from the attempts files beside them. */
async function countedFailures(diagnostics: Diagnostics): Promise<Record<string, number>> {
  const folder = `${await diagnostics.diagnosticsFolder()}/report-queue`;
  const counts: Record<string, number> = {};
  const entries = await diagnostics.online.api.files.listDir(folder).catch(() => []);
  for (const entry of entries) {
    const match = /-([^-]+)\.json\.attempts$/.exec(entry.name);
    if (!match) continue;
    const read = await diagnostics.online.api.files.readFile(entry.path).catch(() => null);
    try {
      const value: unknown = read?.contents ? JSON.parse(read.contents) : null;
      const counted = (value as { countedFailures?: unknown } | null)?.countedFailures;
      if (typeof counted === "number") counts[match[1]] = counted;
    } catch {
      // an unreadable attempts file counts nothing
    }
  }
  return counts;
}

function sizeText(report: Report): string {
  const bytes = utf8Bytes(uploadBody(report));
  return bytes >= 1e6 ? `${(bytes / 1e6).toFixed(1)} MB` : `${Math.max(1, Math.round(bytes / 1e3))} kB`;
}

export function ReportsTab({ diagnostics }: { diagnostics: Diagnostics }) {
  const [failures, setFailures] = useState<Record<string, number>>({});
  const reports = diagnostics.reports.value;
  const address = diagnostics.online.addresses.value.reportUrl;
  const host = (() => {
    try {
      return address ? new URL(address).host : "";
    } catch {
      return "";
    }
  })();

  useEffect(() => {
    void diagnostics.refresh().catch(() => {});
  }, []);
  useEffect(() => {
    void countedFailures(diagnostics).then(setFailures, () => {});
  }, [reports]);

  return (
    <div class="reports-tab">
      <div class="reports-head">
        <span>{host ? `Reports go to ${host}` : "No report address is set"}</span>
        <button type="button" onClick={() => (diagnostics.online.dialogOpen.value = true)}>
          Online Services…
        </button>
        <label class="switch-field">
          <button
            type="button"
            role="switch"
            aria-checked={diagnostics.autoSend.value}
            aria-label="Send reports automatically"
            onClick={() => void diagnostics.setAutoSend(!diagnostics.autoSend.value)}
          >
            {diagnostics.autoSend.value ? "On" : "Off"}
          </button>
          <span>Send reports automatically</span>
        </label>
        <button type="button" aria-disabled={!address || reports.length === 0} {...tooltip(address ? undefined : "No report address is set")} onClick={() => address && void diagnostics.sendAll()}>
          Send all
        </button>
      </div>
      {reports.length === 0 ? (
        <p class="muted">No reports are waiting.</p>
      ) : (
        <table role="grid" aria-label="Queued reports" class="reports-grid">
          <thead>
            <tr>
              <th scope="col">When</th>
              <th scope="col">What happened</th>
              <th scope="col">Size</th>
              <th scope="col">Failed uploads</th>
              <th scope="col">Actions</th>
            </tr>
          </thead>
          <tbody>
            {reports.map((report) => {
              const id = reportId(report);
              const state = diagnostics.sending.value[id];
              return (
                <tr key={id} data-report-id={id}>
                  <td>{whenText(report)}</td>
                  <td>
                    {describeIncident(report).sentence}
                    {state?.kind === "done" && <div class="muted">{state.text}</div>}
                  </td>
                  <td>{sizeText(report)}</td>
                  <td>{failures[id] ?? 0}</td>
                  <td class="row-actions">
                    <button type="button" onClick={() => (diagnostics.openReport.value = report)}>
                      View
                    </button>
                    <button type="button" aria-disabled={!address || state?.kind === "sending"} {...tooltip(address ? undefined : "No report address is set")} onClick={() => address && void diagnostics.send(report)}>
                      Send
                    </button>
                    <button type="button" onClick={() => void diagnostics.save(report)}>
                      Save…
                    </button>
                    <button type="button" onClick={() => void diagnostics.discard(report)}>
                      Delete
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </div>
  );
}
