import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { AppContext } from "../app/context";
import { ProgressBar } from "../ui/ProgressBar";
import { blockedRowsOf, BlockedRow } from "./blockedRows";
import type { PluginsState, PluginsTab } from "./pluginsState";
import { folderListsOf, folderMessage, FolderLists, FolderMessage } from "./folderResult";
import {
  channelsText,
  filterRows,
  formatsOf,
  nextSortOrder,
  PluginRow,
  rowsFromScanned,
  sortRows,
  SortColumn,
  SortOrder,
  visibleWindow,
} from "./pluginTable";
import { outcomeText, progressText } from "./scanProgress";
import { tooltip } from "../ui/Tooltip";

type Tab = PluginsTab;

/** The plug-in manager: the scan bar, the installed plug-ins, the blocked ones and the
    folders that are searched. */
export function PluginsDialog({ context, plugins }: { context: AppContext; plugins: PluginsState }) {
  if (!plugins.dialogOpen.value) return null;
  return <PluginsDialogBody context={context} plugins={plugins} />;
}

interface Lists {
  installed: PluginRow[];
  failed: BlockedRow[];
  crashBlocked: BlockedRow[];
  folders: FolderLists | null;
}

function PluginsDialogBody({ context, plugins }: { context: AppContext; plugins: PluginsState }) {
  const [tab, setTab] = useState<Tab>(plugins.firstTab.value);
  const [lists, setLists] = useState<Lists>({ installed: [], failed: [], crashBlocked: [], folders: null });
  const [confirmingRescan, setConfirmingRescan] = useState(false);
  const [log, setLog] = useState<string | null>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const revision = plugins.listsRevision.value;
  const { api } = plugins;

  useEffect(() => {
    let current = true;
    const read = <T,>(call: () => Promise<unknown>, parse: (reply: unknown) => T, apply: (value: T) => void) =>
      void context.act("plugins", call).then((reply) => current && reply !== undefined && apply(parse(reply)));
    read(api.getScanned, rowsFromScanned, (installed) => setLists((l) => ({ ...l, installed })));
    read(api.getBlocked, (r) => blockedRowsOf(r, "scan"), (failed) => setLists((l) => ({ ...l, failed })));
    read(api.getInstantiationBlocked, (r) => blockedRowsOf(r, "instantiation"), (crashBlocked) => setLists((l) => ({ ...l, crashBlocked })));
    read(api.getSearchFolders, folderListsOf, (folders) => folders && setLists((l) => ({ ...l, folders })));
    return () => {
      current = false;
    };
  }, [revision]);

  useLayoutEffect(() => {
    dialog.current?.querySelector<HTMLElement>("button:not([disabled])")?.focus();
  }, []);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      if (confirmingRescan) setConfirmingRescan(false);
      else if (log !== null) setLog(null);
      else plugins.close();
      return;
    }
    if (event.key === "Tab" && dialog.current) keepFocusInside(dialog.current, event);
  };

  const error = context.store.lastError.value?.where === "plugins" ? context.store.lastError.value.message : null;
  const blockedCount = lists.failed.length + lists.crashBlocked.length;
  const tabs: { id: Tab; label: string }[] = [
    { id: "installed", label: `Installed (${lists.installed.length})` },
    { id: "blocked", label: `Blocked (${blockedCount})` },
    { id: "folders", label: "Folders" },
  ];

  return (
    <div class="modal-backdrop">
      <div class="dialog plugins-dialog" role="dialog" aria-modal="true" aria-labelledby="plugins-title" ref={dialog} onKeyDown={onKeyDown}>
        <div class="plugins-head">
          <h2 id="plugins-title">Plug-ins</h2>
          <button type="button" class="close" aria-label="Close" onClick={plugins.close}>
            ×
          </button>
        </div>
        <ScanBar plugins={plugins} onRescanAll={() => setConfirmingRescan(true)} onShowLog={() => void context.act("plugins", api.getRescanDebugLogs).then((text) => setLog(typeof text === "string" ? text : ""))} />
        {error && (
          <p class="error" role="alert">
            {error}
          </p>
        )}
        <div role="tablist" aria-label="Plug-in lists" class="tabs" onKeyDown={(event) => moveBetweenTabs(event, tabs, tab, setTab)}>
          {tabs.map(({ id, label }) => (
            <button type="button" role="tab" id={`plugins-tab-${id}`} aria-selected={tab === id} aria-controls={`plugins-panel-${id}`} class={tab === id ? "active" : ""} onClick={() => setTab(id)}>
              {label}
            </button>
          ))}
        </div>
        <div role="tabpanel" id={`plugins-panel-${tab}`} aria-labelledby={`plugins-tab-${tab}`} class="plugins-panel">
          {tab === "installed" && <InstalledList rows={lists.installed} />}
          {tab === "blocked" && <BlockedLists failed={lists.failed} crashBlocked={lists.crashBlocked} plugins={plugins} />}
          {tab === "folders" && <Folders context={context} plugins={plugins} folders={lists.folders} onChanged={(folders) => setLists((l) => ({ ...l, folders }))} />}
        </div>
        {confirmingRescan && (
          <RescanQuestion
            onCancel={() => setConfirmingRescan(false)}
            onConfirm={() => {
              setConfirmingRescan(false);
              void plugins.actions.rescanAll();
            }}
          />
        )}
        {log !== null && <ScanLog text={log} onClose={() => setLog(null)} />}
      </div>
    </div>
  );
}

function ScanBar({ plugins, onRescanAll, onShowLog }: { plugins: PluginsState; onRescanAll: () => void; onShowLog: () => void }) {
  const scan = plugins.scan.value;
  return (
    <div class="scan-bar">
      <div class="scan-buttons">
        <button type="button" class="primary" disabled={scan.scanning} onClick={() => void plugins.actions.scan()}>
          Scan for new plug-ins
        </button>
        <button type="button" disabled={scan.scanning} onClick={onRescanAll}>
          Rescan all…
        </button>
        <button type="button" disabled={!scan.cancellable} onClick={() => void plugins.actions.cancel()}>
          {scan.cancelling ? "Cancelling…" : "Cancel scan"}
        </button>
        <button type="button" onClick={onShowLog}>
          Scan log…
        </button>
      </div>
      <ProgressBar label="Plug-in scan progress" value={scan.current} max={scan.total} text={progressText(scan)} />
      <p role="status" aria-label="Plug-in scan status" class="muted scan-status">
        {outcomeText(scan)}
      </p>
    </div>
  );
}

const ROW_HEIGHT = 26;
const COLUMNS: { id: SortColumn; label: string; cell: (row: PluginRow) => string }[] = [
  { id: "name", label: "Name", cell: (row) => row.name },
  { id: "maker", label: "Maker", cell: (row) => row.maker },
  { id: "format", label: "Format", cell: (row) => row.format },
  { id: "kind", label: "Kind", cell: (row) => row.kind },
  { id: "channels", label: "Channels", cell: channelsText },
  { id: "category", label: "Category", cell: (row) => row.category },
];

function InstalledList({ rows }: { rows: PluginRow[] }) {
  const [filter, setFilter] = useState("");
  const [format, setFormat] = useState("");
  const [order, setOrder] = useState<SortOrder>({ column: "name", direction: "ascending" });
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(320);
  const body = useRef<HTMLDivElement>(null);

  const shown = useMemo(() => sortRows(filterRows(rows, filter, format), order), [rows, filter, format, order]);
  const formats = useMemo(() => formatsOf(rows), [rows]);
  const [first, end] = visibleWindow(scrollTop, viewport, ROW_HEIGHT, shown.length);

  useLayoutEffect(() => {
    if (body.current) setViewport(body.current.clientHeight || 320);
  }, []);

  return (
    <>
      <div class="plugin-filters">
        <input type="search" role="searchbox" aria-label="Filter plug-ins" placeholder="Filter plug-ins" value={filter} onInput={(e) => setFilter((e.currentTarget as HTMLInputElement).value)} />
        <label class="inline">
          Format
          <select aria-label="Format" value={format} onChange={(e) => setFormat((e.currentTarget as HTMLSelectElement).value)}>
            <option value="">All formats</option>
            {formats.map((f) => (
              <option value={f}>{f}</option>
            ))}
          </select>
        </label>
      </div>
      <div role="grid" aria-label="Installed plug-ins" aria-rowcount={shown.length} aria-colcount={COLUMNS.length} class="plugin-grid">
        <div role="row" class="plugin-row header">
          {COLUMNS.map((column) => (
            <div role="columnheader" aria-sort={order.column === column.id ? order.direction : "none"} class={`col-${column.id}`}>
              <button type="button" onClick={() => setOrder(nextSortOrder(order, column.id))}>
                {column.label}
              </button>
            </div>
          ))}
        </div>
        <div class="plugin-grid-body" ref={body} tabIndex={0} aria-label="Plug-in rows" onScroll={(e) => setScrollTop((e.currentTarget as HTMLDivElement).scrollTop)}>
          <div role="rowgroup" style={{ height: `${shown.length * ROW_HEIGHT}px`, position: "relative" }}>
            {shown.slice(first, end).map((row, i) => (
              <div role="row" key={row.key} aria-rowindex={first + i + 1} class="plugin-row" style={{ top: `${(first + i) * ROW_HEIGHT}px` }} {...tooltip(row.path)}>
                {COLUMNS.map((column) => (
                  <div role="gridcell" class={`col-${column.id}`}>
                    {column.cell(row)}
                  </div>
                ))}
              </div>
            ))}
          </div>
        </div>
      </div>
      {rows.length === 0 && <p class="muted">No plug-ins have been found yet. Scan for new plug-ins to find them.</p>}
    </>
  );
}

function BlockedLists({ failed, crashBlocked, plugins }: { failed: BlockedRow[]; crashBlocked: BlockedRow[]; plugins: PluginsState }) {
  if (failed.length === 0 && crashBlocked.length === 0) return <p class="muted">No plug-ins are blocked.</p>;
  const list = (title: string, id: string, rows: BlockedRow[], unblock: (row: BlockedRow) => void) => (
    <section aria-labelledby={id} class="blocked-list">
      <h3 id={id}>{title}</h3>
      {rows.length === 0 ? (
        <p class="muted">None.</p>
      ) : (
        <ul aria-labelledby={id}>
          {rows.map((row) => (
            <li key={row.id} {...tooltip(row.id)}>
              <span class="blocked-name">{row.name}</span>
              <span class="muted">{row.format}</span>
              <span class="muted">{row.reason}</span>
              <button type="button" aria-label={`Unblock ${row.name}`} onClick={() => unblock(row)}>
                Unblock
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
  return (
    <>
      {list("Failed to scan", "failed-title", failed, (row) => void plugins.actions.unblock(row.id))}
      {list("Crash-Blocked Plugins", "crash-blocked-title", crashBlocked, (row) => void plugins.actions.unblockInstantiation(row.id))}
    </>
  );
}

function Folders(props: { context: AppContext; plugins: PluginsState; folders: FolderLists | null; onChanged: (folders: FolderLists) => void }) {
  const { context, plugins, folders, onChanged } = props;
  const [message, setMessage] = useState<FolderMessage | null>(null);
  const [busy, setBusy] = useState(false);

  const add = async () => {
    setBusy(true);
    const reply = await context.act("plugins", plugins.api.addSearchFolder);
    setBusy(false);
    if (reply === undefined) return;
    const lists = folderListsOf(reply);
    if (lists) onChanged(lists);
    setMessage(folderMessage(reply));
  };

  const remove = async (path: string) => {
    const lists = folderListsOf(await context.act("plugins", () => plugins.api.removeSearchFolder(path)));
    if (lists) onChanged(lists);
    setMessage(null);
  };

  return (
    <>
      <section aria-labelledby="standard-folders-title">
        <h3 id="standard-folders-title">Standard folders</h3>
        <ul class="folder-list" aria-labelledby="standard-folders-title">
          {(folders?.standard ?? []).map((path) => (
            <li key={path}>{path}</li>
          ))}
        </ul>
      </section>
      <section aria-labelledby="user-folders-title">
        <h3 id="user-folders-title">Your folders</h3>
        {folders && folders.user.length > 0 ? (
          <ul class="folder-list" aria-labelledby="user-folders-title">
            {folders.user.map((folder) => (
              <li key={folder.path}>
                <span>{folder.path}</span>
                {!folder.exists && (
                  <span class="badge" {...tooltip("This folder does not exist.")}>
                    missing
                  </span>
                )}
                <button type="button" aria-label={`Remove folder ${folder.path}`} onClick={() => void remove(folder.path)}>
                  Remove
                </button>
              </li>
            ))}
          </ul>
        ) : (
          <p class="muted">No folders of your own.</p>
        )}
        <button type="button" disabled={busy} onClick={() => void add()}>
          Add folder…
        </button>
        <p role="status" aria-label="Folder result" class={message?.problem ? "error" : "muted"}>
          {message?.text ?? ""}
          {message?.offerScan && (
            <>
              {" "}
              <button type="button" disabled={plugins.scan.value.scanning} onClick={() => void plugins.actions.scan()}>
                Scan now
              </button>
            </>
          )}
        </p>
      </section>
    </>
  );
}

function RescanQuestion({ onCancel, onConfirm }: { onCancel: () => void; onConfirm: () => void }) {
  return (
    <div class="modal-backdrop">
      <div class="dialog" role="alertdialog" aria-modal="true" aria-labelledby="rescan-title" aria-describedby="rescan-text">
        <h2 id="rescan-title">Rescan all plug-ins?</h2>
        <p id="rescan-text">Every plug-in file is examined again, those that failed before too. This can take several minutes.</p>
        <div class="dialog-buttons">
          <button type="button" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" class="primary" ref={(button) => button?.focus()} onClick={onConfirm}>
            Rescan all
          </button>
        </div>
      </div>
    </div>
  );
}

function ScanLog({ text, onClose }: { text: string; onClose: () => void }) {
  return (
    <div class="modal-backdrop">
      <div class="dialog scan-log" role="dialog" aria-modal="true" aria-labelledby="scan-log-title">
        <h2 id="scan-log-title">Plug-in scan log</h2>
        <textarea readOnly aria-label="Plug-in scan log" value={text} rows={18} ref={(area) => area && document.activeElement !== area && area.focus()} />
        <div class="dialog-buttons">
          <button type="button" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}

function moveBetweenTabs(event: KeyboardEvent, tabs: { id: Tab }[], current: Tab, select: (tab: Tab) => void) {
  const step = event.key === "ArrowRight" ? 1 : event.key === "ArrowLeft" ? -1 : 0;
  if (step === 0) return;
  event.preventDefault();
  const index = tabs.findIndex((t) => t.id === current);
  const next = tabs[(index + step + tabs.length) % tabs.length].id;
  select(next);
  document.getElementById(`plugins-tab-${next}`)?.focus();
}

/** Tab and Shift+Tab go round the controls of the innermost open dialog. */
function keepFocusInside(root: HTMLElement, event: KeyboardEvent) {
  const dialogs = root.querySelectorAll<HTMLElement>("[role=dialog], [role=alertdialog]");
  const scope = dialogs.length > 0 ? dialogs[dialogs.length - 1] : root;
  const focusable = [...scope.querySelectorAll<HTMLElement>("button, input, select, textarea, [tabindex]")].filter(
    (element) => !element.hasAttribute("disabled") && element.tabIndex >= 0,
  );
  if (focusable.length === 0) return;
  const first = focusable[0];
  const last = focusable[focusable.length - 1];
  const active = document.activeElement;
  if (event.shiftKey && (active === first || !scope.contains(active))) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || !scope.contains(active))) {
    event.preventDefault();
    first.focus();
  }
}
