import { computed, effect, signal, type ReadonlySignal } from "@preact/signals";
import type { AppContext } from "../app/context";
import { onlineApi } from "../bridge/onlineApi";
import type { Insert } from "../mixer/inserts/insertModel";
import {
  contentIdOf,
  neededBySession,
  parseCatalog,
  StatusFeed,
  withStatus,
  type Catalog,
  type CatalogEntry,
  type ContentStatus,
} from "./sampleContent";

/** Each page context's sample content, for the instrument editors' choosers. */
const byContext = new WeakMap<AppContext, SampleContentState>();
export const sampleContentFor = (context: AppContext): SampleContentState | undefined => byContext.get(context);

/** Where the fetched catalog is kept: a file of the data folder the page may write. */
export const CATALOG_CACHE = "sample-content-catalog.json";

/** The page's side of the sample content: the catalog from the source set in Online
    Services, every instrument's status (from "instruments.contentStatus" and the
    "sampleContentStatus" pushes), what the session needs, and installs. */
export function createSampleContentState(context: AppContext, source: () => string, inserts: ReadonlySignal<readonly Insert[]>) {
  const api = onlineApi(context.bridge);
  const open = signal(false);
  const neededOnly = signal(false);
  const statuses = signal<ReadonlyMap<string, ContentStatus>>(new Map());
  const catalog = signal<Catalog>({ entries: [], dropped: 0, problem: "" });
  const fetching = signal(false);
  const errors = signal<ReadonlyMap<string, string>>(new Map());
  const needed = computed(() => neededBySession(inserts.value));

  const feed = new StatusFeed((status) => (statuses.value = withStatus(statuses.value, status)));
  const take = (data: unknown) => feed.pushed(data);

  const ask = async (ids: readonly string[]) => {
    if (ids.length === 0) return;
    try {
      const mark = feed.mark();
      const reply = await context.bridge.call<unknown>("instruments.contentStatus", { ids: ids.slice(0, 64) });
      if (Array.isArray(reply)) reply.forEach((data) => feed.answered(mark, data));
    } catch {
      // asked again with the next insert list
    }
  };

  /** Marks the missing ones the page cannot download, so their badges say why. */
  const markNeedsConnection = async (ids: readonly string[], needsConnection: boolean) => {
    for (const id of ids) {
      const s = statuses.value.get(id);
      if (needsConnection && s && s.state !== "missing" && s.state !== "failed") continue;
      await context.bridge.call("instruments.setContentNeedsConnection", { id, needsConnection }).catch(() => {});
    }
    await ask(ids);
  };

  const fetchCatalog = async () => {
    const base = source().trim();
    if (!base.startsWith("https://")) {
      catalog.value = { entries: [], dropped: 0, problem: "Set the sample content source in Online Services to download instruments." };
      return;
    }
    fetching.value = true;
    try {
      const catalogUrl = new URL("catalog.json", base.endsWith("/") ? base : `${base}/`).href;
      const folder = (await api.files.home()).path;
      const path = `${folder}/${CATALOG_CACHE}`;
      const fetched = await api.transfers.download(catalogUrl, path, `sample-catalog-${Date.now()}`);
      const read = await api.files.readFile(path);
      if (!read.success || typeof read.contents !== "string") {
        catalog.value = { entries: [], dropped: 0, problem: (fetched as { error?: string })?.error ?? "The catalog could not be fetched." };
        await markNeedsConnection(needed.value, true);
        return;
      }
      catalog.value = parseCatalog(read.contents, catalogUrl);
      await markNeedsConnection(needed.value, false);
      await ask(catalog.value.entries.map(contentIdOf));
    } catch (error) {
      catalog.value = { entries: [], dropped: 0, problem: error instanceof Error ? error.message : String(error) };
      await markNeedsConnection(needed.value, true);
    } finally {
      fetching.value = false;
    }
  };

  const install = async (entry: CatalogEntry) => {
    const id = contentIdOf(entry);
    const next = new Map(errors.value);
    next.delete(id);
    errors.value = next;
    try {
      const reply = await context.bridge.call<{ started?: boolean; error?: string }>("instruments.installContent", { id, definition: entry.definition });
      if (!reply?.started) errors.value = new Map(errors.value).set(id, reply?.error ?? "The download did not start.");
    } catch (error) {
      errors.value = new Map(errors.value).set(id, error instanceof Error ? error.message : String(error));
    }
  };

  const installFn = () => {
    const stops = [
      context.pushes.on("sampleContentStatus", take),
      // The session's instruments are asked for whenever the insert list changes.
      effect(() => void ask(needed.value)),
    ];
    return () => stops.forEach((stop) => stop());
  };

  const state = {
    open,
    neededOnly,
    statuses,
    catalog,
    fetching,
    errors,
    needed,
    show: () => {
      open.value = true;
      void fetchCatalog();
    },
    close: () => (open.value = false),
    refresh: fetchCatalog,
    install,
    status: (id: string) => statuses.value.get(id),
    installState: installFn,
  };
  byContext.set(context, state);
  return state;
}

export type SampleContentState = ReturnType<typeof createSampleContentState>;
