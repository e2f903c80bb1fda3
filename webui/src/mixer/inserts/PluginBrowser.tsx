import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { AppContext } from "../../app/context";
import { isObject } from "../../bridge/errors";
import { CatalogEntry, categoriesOf, filterCatalog, parseCatalog } from "./catalog";
import { InsertsState, messageOf } from "./insertsState";

/** The catalog as last read, by revision: a revision the page has read is not read again. */
const catalogCache: { revision: number; entries: CatalogEntry[] } = { revision: -1, entries: [] };

async function readCatalog(context: AppContext, inserts: InsertsState): Promise<CatalogEntry[]> {
  const page = await inserts.api.getAvailablePluginsPage();
  if (!isObject(page) || typeof page.resourcePath !== "string") return [];
  const revision = typeof page.revision === "number" ? page.revision : -1;
  if (revision === catalogCache.revision) return catalogCache.entries;
  const entries = parseCatalog(await context.bridge.resolve({ resourcePath: page.resourcePath }));
  catalogCache.revision = revision;
  catalogCache.entries = entries;
  return entries;
}

/** "Add plug-in" (shown while `inserts.browser` names a strip): the built-in effects first, then the installed plug-ins with their maker
    and format; a search field and a category filter narrow the list, the arrow keys move
    through it and Enter adds the chosen one to the slot the browser was opened for. */
export function PluginBrowser({ context, inserts }: { context: AppContext; inserts: InsertsState }) {
  const target = inserts.browser.value;
  const [entries, setEntries] = useState<CatalogEntry[] | null>(null);
  const [query, setQuery] = useState("");
  const [category, setCategory] = useState("");
  const [active, setActive] = useState(0);
  const [problem, setProblem] = useState<string | null>(null);
  const opener = useRef<Element | null>(document.activeElement);
  const search = useRef<HTMLInputElement>(null);
  const generation = inserts.catalogGeneration.value;

  useEffect(() => search.current?.focus(), []);
  useEffect(() => {
    readCatalog(context, inserts).then(setEntries, (error) => setProblem(messageOf(error)));
  }, [generation]);

  const shown = useMemo(() => filterCatalog(entries ?? [], query, category), [entries, query, category]);
  const chosen = shown[Math.min(active, shown.length - 1)];

  if (!target) return null;

  const close = () => {
    inserts.browser.value = null;
    (opener.current as HTMLElement | null)?.focus?.();
  };

  const add = (entry: CatalogEntry | undefined) => {
    if (!entry) return;
    close();
    inserts.add(target.trackId, target.slotIndex, entry.type, entry.name).catch((error) => setProblem(messageOf(error)));
  };

  const onKeys = (event: KeyboardEvent) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      setActive(Math.max(0, Math.min(shown.length - 1, active + (event.key === "ArrowDown" ? 1 : -1))));
    } else if (event.key === "Enter") {
      event.preventDefault();
      // What was typed just now may not be drawn yet: the match is taken from the field itself.
      const typed = search.current?.value ?? query;
      if (typed === query) add(chosen);
      else add(filterCatalog(entries ?? [], typed, category)[0]);
    } else if (event.key === "Escape") {
      event.preventDefault();
      close();
    }
  };

  return (
    <div class="modal-backdrop">
      <div class="dialog plugin-browser" role="dialog" aria-modal="true" aria-label="Add plug-in" onKeyDown={onKeys}>
        <h2>Add plug-in to {target.trackName}</h2>
        <div class="browser-filters">
          <input
            type="search"
            role="searchbox"
            aria-label="Search plug-ins"
            placeholder="Search"
            value={query}
            ref={search}
            onInput={(event) => {
              setQuery((event.currentTarget as HTMLInputElement).value);
              setActive(0);
            }}
          />
          <select
            aria-label="Plug-in category"
            value={category}
            onChange={(event) => {
              setCategory((event.currentTarget as HTMLSelectElement).value);
              setActive(0);
            }}
          >
            <option value="">All categories</option>
            {categoriesOf(entries ?? []).map((c) => (
              <option key={c} value={c}>
                {c}
              </option>
            ))}
          </select>
        </div>
        {entries === null && !problem && <p role="status">Reading the plug-in list…</p>}
        {problem && (
          <p class="error" role="alert">
            {problem}
          </p>
        )}
        <ul class="browser-list" role="listbox" aria-label="Plug-ins" tabIndex={0} aria-activedescendant={chosen ? `plugin-${active}` : undefined}>
          {shown.map((entry, index) => (
            <li
              key={entry.type}
              id={`plugin-${index}`}
              role="option"
              aria-selected={index === active}
              class={index === active ? "active" : ""}
              onClick={() => setActive(index)}
              onDblClick={() => add(entry)}
            >
              <span class="plugin-name">{entry.name}</span>
              <span class="plugin-meta">{[entry.manufacturer, entry.format, entry.category].filter(Boolean).join(" · ")}</span>
            </li>
          ))}
        </ul>
        {entries !== null && shown.length === 0 && <p class="muted">No plug-in matches.</p>}
        <div class="dialog-buttons">
          <button type="button" onClick={close}>
            Cancel
          </button>
          <button type="button" class="primary" disabled={!chosen} onClick={() => add(chosen)}>
            Add
          </button>
        </div>
      </div>
    </div>
  );
}
