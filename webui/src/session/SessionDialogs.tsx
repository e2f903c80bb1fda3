import { useEffect, useRef, useState } from "preact/hooks";
import type { AppContext } from "../app/context";
import { BridgeError } from "../bridge/errors";
import type { SessionActions } from "./sessionActions";
import { SessionState, sessionNameOf, sessionNameProblem } from "./sessionState";

/** The questions the session asks: the name to save under, and what to do with unsaved
    changes on quit. */
export function SessionDialogs({ context, session, actions }: { context: AppContext; session: SessionState; actions: SessionActions }) {
  const prompt = actions.prompt.value;
  if (!prompt) return null;
  if (prompt.kind === "saveAs") return <SaveAsDialog session={session} actions={actions} then={prompt.then} cancelled={prompt.cancelled} />;
  if (prompt.kind === "replace") return <ReplaceDialog session={session} actions={actions} then={prompt.then} />;
  return <QuitDialog context={context} session={session} actions={actions} />;
}

function SaveAsDialog(props: { session: SessionState; actions: SessionActions; then?: () => void; cancelled?: () => void }) {
  const { session, actions, then } = props;
  const [name, setName] = useState(session.path.value ? sessionNameOf(session.path.value) : "Untitled");
  const [problem, setProblem] = useState<string | null>(null);
  const [replacing, setReplacing] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const close = () => (actions.prompt.value = null);
  const cancel = () => {
    close();
    props.cancelled?.();
  };

  const save = async (path: string) => {
    setBusy(true);
    const saved = await actions.writeTo(path);
    setBusy(false);
    if (saved) {
      close();
      then?.();
    } else setReplacing(null);
  };

  const submit = async () => {
    const wrong = sessionNameProblem(name);
    if (wrong) return setProblem(wrong);
    setBusy(true);
    try {
      const target = await actions.targetOf(name);
      setBusy(false);
      if (target.exists && target.path !== session.path.value) return setReplacing(target.path);
      await save(target.path);
    } catch (error) {
      setBusy(false);
      setProblem(error instanceof BridgeError ? error.message : String(error));
    }
  };

  return (
    <div class="modal-backdrop">
      <form
        class="dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="save-as-title"
        onSubmit={(event) => {
          event.preventDefault();
          void (replacing ? save(replacing) : submit());
        }}
        onKeyDown={(event) => event.key === "Escape" && cancel()}
      >
        <h2 id="save-as-title">Save session as</h2>
        {replacing ? (
          <p>A session named “{name.trim()}” already exists. Replace it?</p>
        ) : (
          <label>
            Session name
            <input
              aria-label="Session name"
              value={name}
              ref={(input) => input && document.activeElement !== input && input.select()}
              onInput={(event) => {
                setName((event.currentTarget as HTMLInputElement).value);
                setProblem(null);
              }}
            />
          </label>
        )}
        <p class="muted">Sessions are kept in the Quillmoor Pro sessions folder, one folder each.</p>
        {problem && (
          <p class="error" role="alert">
            {problem}
          </p>
        )}
        <div class="dialog-buttons">
          <button type="button" onClick={cancel} disabled={busy}>
            Cancel
          </button>
          <button type="submit" class="primary" disabled={busy}>
            {replacing ? "Replace" : "Save"}
          </button>
        </div>
      </form>
    </div>
  );
}

function QuitDialog({ context, session, actions }: { context: AppContext; session: SessionState; actions: SessionActions }) {
  const error = context.store.lastError.value?.where === "session" ? context.store.lastError.value.message : null;
  return (
    <UnsavedChangesDialog
      session={session}
      actions={actions}
      titleId="quit-title"
      title={(name) => `Save the changes to “${name}” before quitting?`}
      text="Your changes are lost if you quit without saving."
      error={error}
      proceed={() => void actions.confirmQuit()}
      cancelled={() => void actions.cancelQuit()}
    />
  );
}

/** Another session is about to replace one with unsaved changes. */
function ReplaceDialog({ session, actions, then }: { session: SessionState; actions: SessionActions; then: () => void }) {
  return (
    <UnsavedChangesDialog
      session={session}
      actions={actions}
      titleId="replace-title"
      title={(name) => `Save the changes to “${name}” first?`}
      text="Your changes are lost if you close it without saving."
      error={null}
      proceed={then}
    />
  );
}

/** Save, Don't save or Cancel before the session with unsaved changes goes: `proceed`
    follows a save or Don't save, `cancelled` follows Cancel (Escape too) and a cancelled
    Save As. */
function UnsavedChangesDialog(props: {
  session: SessionState;
  actions: SessionActions;
  titleId: string;
  title: (name: string) => string;
  text: string;
  error: string | null;
  proceed: () => void;
  cancelled?: () => void;
}) {
  const { session, actions, proceed, cancelled } = props;
  const close = () => (actions.prompt.value = null);
  const cancel = () => {
    close();
    cancelled?.();
  };
  const saveButton = useRef<HTMLButtonElement>(null);
  useEffect(() => saveButton.current?.focus(), []);
  return (
    <div class="modal-backdrop">
      <div class="dialog" role="alertdialog" aria-modal="true" aria-labelledby={props.titleId} onKeyDown={(event) => event.key === "Escape" && cancel()}>
        <h2 id={props.titleId}>{props.title(sessionNameOf(session.path.value))}</h2>
        <p>{props.text}</p>
        {props.error && (
          <p class="error" role="alert">
            {props.error}
          </p>
        )}
        <div class="dialog-buttons">
          <button
            type="button"
            onClick={() => {
              close();
              proceed();
            }}
          >
            Don’t save
          </button>
          <button type="button" onClick={cancel}>
            Cancel
          </button>
          <button
            type="button"
            class="primary"
            ref={saveButton}
            onClick={async () => {
              if (!session.path.value) return actions.saveAs(proceed, cancelled);
              if (await actions.save()) {
                close();
                proceed();
              }
            }}
          >
            Save
          </button>
        </div>
      </div>
    </div>
  );
}
