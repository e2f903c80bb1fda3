import type { AppContext } from "../app/context";
import type { SessionActions } from "../session/sessionActions";
import type { PluginsState } from "../plugins/pluginsState";
import { PluginScanIndicator } from "../plugins/PluginScanIndicator";

/** The session picker: a new session, a session chosen with the file chooser, or one of
    the sessions of the sessions folder; and the way to the plug-in manager. */
export function StartScreen({ context, actions, plugins }: { context: AppContext; actions: SessionActions; plugins: PluginsState }) {
  const { store } = context;
  const error = store.lastError.value?.where === "start" ? store.lastError.value.message : null;
  const recent = actions.recent.value;

  return (
    <main class="start" aria-labelledby="start-title">
      <h1 id="start-title">Quillmoor Pro</h1>
      <PluginScanIndicator plugins={plugins} />
      {!context.connected && <p class="notice">Running without the native side.</p>}
      <div class="start-actions" role="group" aria-label="Sessions">
        <button type="button" class="primary" onClick={() => context.commands.run("file.new")} disabled={!context.connected}>
          New session
        </button>
        <button type="button" onClick={() => context.commands.run("file.open")} disabled={!context.connected}>
          Open…
        </button>
        <button type="button" onClick={() => context.commands.run("view.plugins")} disabled={!context.connected}>
          Plug-ins…
        </button>
      </div>
      <section aria-labelledby="recent-title" class="recent">
        <h2 id="recent-title">Recent sessions</h2>
        {recent.length === 0 ? (
          <p class="muted">No saved sessions yet.</p>
        ) : (
          <ul aria-label="Recent sessions">
            {recent.map((entry) => (
              <li key={entry.path}>
                <button type="button" class="recent-session" data-tooltip={entry.path} aria-label={`Open ${entry.name}`} onClick={() => actions.open(entry.path)}>
                  <span>{entry.name}</span>
                  <span class="muted">{entry.lastModified > 0 ? new Date(entry.lastModified).toLocaleString() : ""}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>
      {error && (
        <p role="alert" class="error">
          {error}
        </p>
      )}
    </main>
  );
}
