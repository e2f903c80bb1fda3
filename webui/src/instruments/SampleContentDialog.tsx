import { Dialog } from "../ui/Dialog";
import { badgeText, contentIdOf, type CatalogEntry, type ContentStatus } from "./sampleContent";
import type { SampleContentState } from "./sampleContentState";

const KIND_NAMES = { instrument: "Instrument", drumKit: "Drum kit" } as const;

/** One instrument or kit: name, kind, status with its progress bar, and Download or Retry. */
function ContentRow({ state, entry, id, name, kind }: { state: SampleContentState; entry?: CatalogEntry; id: string; name: string; kind: string }) {
  const status: ContentStatus | undefined = state.status(id);
  const busy = status?.state === "downloading" || status?.state === "checking";
  const percent = status?.state === "ready" ? 100 : Math.floor((status?.progress ?? 0) * 100);
  const error = state.errors.value.get(id) ?? (status?.state === "failed" ? status.error : undefined);
  const action = status?.state === "failed" ? "Retry" : "Download";

  return (
    <tr role="row" aria-label={name}>
      <th scope="row">{name}</th>
      <td>{kind}</td>
      <td>{badgeText(status)}</td>
      <td>
        <div class="progress-bar" role="progressbar" aria-label={`Download of ${name}`} aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
          <div class="progress-fill" style={{ width: `${percent}%` }} />
        </div>
      </td>
      <td>
        {entry && status?.state !== "ready" && (
          <button type="button" disabled={busy} aria-label={`${action} ${name}`} onClick={() => void state.install(entry)}>
            {action}
          </button>
        )}
      </td>
      <td>{error && <span class="error">{error}</span>}</td>
    </tr>
  );
}

/** View > Sample Content: the instruments and kits of the content source, what this session
    needs, their download state and the downloads themselves. */
export function SampleContentDialog({ state }: { state: SampleContentState }) {
  if (!state.open.value) return null;
  const { entries, dropped, problem } = state.catalog.value;
  const needed = state.needed.value;
  const listed = new Set(entries.map(contentIdOf));
  const shown = state.neededOnly.value ? entries.filter((e) => needed.includes(contentIdOf(e))) : entries;
  const unlisted = needed.filter((id) => !listed.has(id));

  return (
    <Dialog title="Sample Content" onCancel={state.close} class="sample-content-dialog">
      <label>
        <input type="checkbox" checked={state.neededOnly.value} onChange={(event) => (state.neededOnly.value = (event.target as HTMLInputElement).checked)} />
        Needed by this session
      </label>
      {state.fetching.value && <p class="muted" role="status">Reading the catalog…</p>}
      {problem && (
        <p class="error" role="alert">
          {problem}
        </p>
      )}
      {dropped > 0 && <p class="muted">{dropped === 1 ? "One catalog entry could not be read and is left out." : `${dropped} catalog entries could not be read and are left out.`}</p>}
      <table class="sample-content" aria-label="Sample content">
        <thead>
          <tr>
            <th scope="col">Name</th>
            <th scope="col">Kind</th>
            <th scope="col">Status</th>
            <th scope="col">Progress</th>
            <th scope="col">Action</th>
            <th scope="col">Problem</th>
          </tr>
        </thead>
        <tbody>
          {shown.map((entry) => (
            <ContentRow key={contentIdOf(entry)} state={state} entry={entry} id={contentIdOf(entry)} name={entry.name} kind={KIND_NAMES[entry.kind]} />
          ))}
          {unlisted.map((id) => (
            <ContentRow key={id} state={state} id={id} name={id.replace(/^drum-kit:/, "")} kind={id.startsWith("drum-kit:") ? KIND_NAMES.drumKit : KIND_NAMES.instrument} />
          ))}
        </tbody>
      </table>
      <div class="dialog-buttons">
        <button type="button" onClick={() => void state.refresh()}>
          Refresh
        </button>
        <button type="button" class="primary" onClick={state.close}>
          Close
        </button>
      </div>
    </Dialog>
  );
}
