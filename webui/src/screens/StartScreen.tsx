import type { AppContext } from "../app/context";
import { OPEN_UNAVAILABLE as NEEDS_HYDRATION } from "../session/sessionActions";

export function StartScreen({ context }: { context: AppContext }) {
  const { store } = context;
  const error = store.lastError.value?.where === "start" ? store.lastError.value.message : null;

  const newSession = () => context.commands.run("file.new");

  return (
    <main class="start" aria-labelledby="start-title">
      <h1 id="start-title">Quillmoor Pro</h1>
      {!context.connected && <p class="notice">Running without the native side.</p>}
      <div class="start-actions" role="group" aria-label="Sessions">
        <button type="button" class="primary" onClick={newSession} disabled={!context.connected}>
          New session
        </button>
        <button type="button" disabled title={NEEDS_HYDRATION} aria-describedby="start-hydration">
          Open…
        </button>
      </div>
      <section aria-labelledby="recent-title" class="recent">
        <h2 id="recent-title">Recent sessions</h2>
        <ul aria-label="Recent sessions" title={NEEDS_HYDRATION}>
          <li class="muted" aria-disabled="true">
            {NEEDS_HYDRATION}
          </li>
        </ul>
        <span id="start-hydration" hidden>
          {NEEDS_HYDRATION}
        </span>
      </section>
      {error && (
        <p role="alert" class="error">
          {error}
        </p>
      )}
    </main>
  );
}
