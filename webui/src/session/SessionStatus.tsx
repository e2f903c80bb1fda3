import type { AppContext } from "../app/context";
import type { SessionActions } from "./sessionActions";
import { SessionState, sessionNameOf } from "./sessionState";

/** The session's name, whether it has unsaved changes, and how the last save went. */
export function SessionStatus({ context, session, actions }: { context: AppContext; session: SessionState; actions: SessionActions }) {
  const error = context.store.lastError.value?.where === "session" ? context.store.lastError.value.message : null;
  const edited = session.edited.value;
  return (
    <div class="session-status">
      <span class="session-name" aria-label="Session">
        {sessionNameOf(session.path.value)}
        {edited && (
          <span class="edited" data-tooltip="Unsaved changes" aria-label="Unsaved changes">
            {" "}
            •
          </span>
        )}
      </span>
      {session.saving.value && (
        <span role="status" class="muted">
          Saving…
        </span>
      )}
      {error ? (
        <span role="alert" class="error">
          {error}
        </span>
      ) : (
        actions.status.value && !edited && (
          <span role="status" class="muted">
            {actions.status.value}
          </span>
        )
      )}
    </div>
  );
}

export function ShutdownNotice({ notice }: { notice: { title: string; message: string } | null }) {
  if (!notice) return null;
  return (
    <div class="modal-backdrop shutdown" role="alertdialog" aria-modal="true" aria-labelledby="shutdown-title">
      <div class="dialog">
        <h2 id="shutdown-title">{notice.title}</h2>
        {notice.message && <p>{notice.message}</p>}
      </div>
    </div>
  );
}
