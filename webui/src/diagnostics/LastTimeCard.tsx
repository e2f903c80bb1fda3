import "./diagnostics.css";
import type { Diagnostics } from "./diagnosticsState";
import { namesCrashBlockedPlugins } from "../plugins/crashBlocked";

/** The previous-run notice at the top of the start screen and of the workspace: what
    happened last time in plain words, and what the user can do about it. */
export function LastTimeCard({ diagnostics }: { diagnostics: Diagnostics }) {
  const card = diagnostics.card.value;
  if (!card) return null;
  const { report, incident, notices, more } = card;
  const hasAddress = diagnostics.online.addresses.value.reportUrl !== "";
  const offersPlugins = incident?.offers.crashBlockedPlugins || notices.some((n) => /crash/i.test(n.code) || namesCrashBlockedPlugins(n.message));

  return (
    <section class="last-time" role="status" aria-label="Last time">
      <div class="last-time-text">
        {incident && <p class="last-time-sentence">{incident.sentence}</p>}
        {incident?.facts.map((fact) => <p class="last-time-fact">{fact}</p>)}
        {notices.map((notice) => (
          <p class="last-time-fact">
            {notice.title && <strong>{notice.title}: </strong>}
            {notice.message}
          </p>
        ))}
        {more > 0 && (
          <button type="button" class="link" aria-label={`and ${more} more`} onClick={() => diagnostics.showWindow("reports")}>
            and {more} more
          </button>
        )}
      </div>
      <div class="last-time-actions">
        {report && (
          <button type="button" onClick={() => (diagnostics.openReport.value = report)}>
            Details
          </button>
        )}
        {report &&
          (hasAddress ? (
            <button type="button" class="primary" onClick={() => void diagnostics.send(report)}>
              Send report
            </button>
          ) : (
            <button type="button" onClick={() => void diagnostics.save(report)}>
              Save report…
            </button>
          ))}
        {offersPlugins && (
          <button type="button" onClick={diagnostics.ways.openCrashBlockedPlugins}>
            Open Crash-Blocked Plugins
          </button>
        )}
        {incident?.offers.bufferSize && (
          <button type="button" onClick={diagnostics.ways.openBufferSize}>
            Buffer size…
          </button>
        )}
        {incident?.offers.whySlow && (
          <button type="button" onClick={() => diagnostics.showWindow("lastStart", report)}>
            Why was it slow?
          </button>
        )}
        {report ? (
          <button type="button" onClick={() => void diagnostics.discard(report)}>
            Don't send
          </button>
        ) : (
          <button type="button" onClick={diagnostics.dismissCard}>
            Dismiss
          </button>
        )}
      </div>
    </section>
  );
}
