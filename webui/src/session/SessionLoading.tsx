import { loadingText } from "./openSession";
import type { SessionState } from "./sessionState";

/** A session opening: what it is doing, over everything else, so nothing can be changed in
    a session that is not whole yet. Then what could not be restored, if anything. */
export function SessionLoading({ session }: { session: SessionState }) {
  const loading = session.loading.value;
  const failures = session.failures.value;
  if (loading) {
    const determinate = loading.total > 0;
    return (
      <div class="modal-backdrop loading">
        <div class="dialog" role="dialog" aria-modal="true" aria-labelledby="loading-title" aria-busy="true">
          <h2 id="loading-title">Opening session</h2>
          <p role="status" aria-label="Loading step">
            {loading.phase}
            {determinate ? ` (${loading.current} of ${loading.total})` : ""}
          </p>
          {loading.pluginName && (
            <p class="loading-plugin" role="status" aria-label="Plug-in loading">
              {loadingText(loading.pluginName)}
            </p>
          )}
          <progress
            aria-label="Session loading"
            max={determinate ? loading.total : undefined}
            value={determinate ? loading.current : undefined}
          />
        </div>
      </div>
    );
  }
  if (!failures) return null;
  return (
    <div class="modal-backdrop">
      <div class="dialog" role="alertdialog" aria-modal="true" aria-labelledby="failures-title">
        <h2 id="failures-title">Parts of “{failures.name}” could not be restored</h2>
        <p>The rest of the session is open.</p>
        <ul class="failure-list" aria-label="Not restored">
          {failures.details.map((detail) => (
            <li>{detail}</li>
          ))}
        </ul>
        <div class="dialog-buttons">
          <button type="button" class="primary" ref={(button) => button?.focus()} onClick={() => (session.failures.value = null)}>
            OK
          </button>
        </div>
      </div>
    </div>
  );
}
