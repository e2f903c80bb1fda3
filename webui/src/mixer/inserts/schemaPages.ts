import { isObject } from "../../bridge/errors";

/** One parameter of an external plug-in's schema, as the panel needs it. */
export interface SchemaParameter {
  id: string;
  index: number;
  name: string;
  group: string;
  kind: "boolean" | "choice" | "continuous";
  value: number;
  min: number;
  max: number;
  displayValue: string;
  unit: string;
  choices: { label: string; value: number }[];
}

/** The pages of one schema read so far: all of one revision, by offset. */
export interface SchemaView {
  insertId: string;
  query: string;
  revision: string;
  total: number;
  pageSize: number;
  pages: Map<number, SchemaParameter[]>;
}

export const SCHEMA_PAGE_SIZE = 100;

export function emptySchemaView(insertId: string, query = ""): SchemaView {
  return { insertId, query, revision: "", total: 0, pageSize: SCHEMA_PAGE_SIZE, pages: new Map() };
}

const num = (value: unknown, fallback = 0) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);
const text = (value: unknown) => (typeof value === "string" ? value : "");

function parameterOf(entry: Record<string, unknown>): SchemaParameter | null {
  if (typeof entry.id !== "string") return null;
  const kind = entry.kind === "boolean" || entry.kind === "choice" ? entry.kind : "continuous";
  return {
    id: entry.id,
    index: num(entry.index),
    name: text(entry.name) || entry.id,
    group: text(entry.group),
    kind,
    value: num(entry.currentValue),
    min: num(entry.min),
    max: num(entry.max, 1),
    displayValue: text(entry.displayValue),
    unit: text(entry.unit),
    choices: Array.isArray(entry.choices)
      ? entry.choices.filter(isObject).map((choice) => ({ label: text(choice.label), value: num(choice.value) }))
      : [],
  };
}

/** The view after one page arrived. A page of another revision means the plug-in's
    parameters changed: the pages read before are dropped and must be read again. A page of
    another insert or query is ignored. */
export function withPage(view: SchemaView, page: unknown): SchemaView {
  if (!isObject(page) || text(page.insertId) !== view.insertId) return view;
  const revision = text(page.schemaRevision);
  const fresh = revision !== view.revision;
  const pages = fresh ? new Map<number, SchemaParameter[]>() : new Map(view.pages);
  const entries = Array.isArray(page.parameters) ? page.parameters.filter(isObject).map(parameterOf).filter((p): p is SchemaParameter => p !== null) : [];
  pages.set(num(page.offset), entries);
  return { ...view, revision, total: num(page.total), pageSize: num(page.limit, SCHEMA_PAGE_SIZE) || SCHEMA_PAGE_SIZE, pages };
}

/** The page offsets a list showing rows [first, last] still needs; the first page is
    always needed, to learn the total. */
export function missingPages(view: SchemaView, first: number, last: number): number[] {
  if (view.revision === "") return view.pages.has(0) ? [] : [0];
  const size = view.pageSize;
  const end = Math.min(last, view.total - 1);
  const offsets: number[] = [];
  for (let offset = Math.floor(Math.max(0, first) / size) * size; offset <= end; offset += size) if (!view.pages.has(offset)) offsets.push(offset);
  return offsets;
}

/** The parameters read so far, in list order. */
export function loadedParameters(view: SchemaView): SchemaParameter[] {
  return [...view.pages.entries()].sort(([a], [b]) => a - b).flatMap(([, entries]) => entries);
}
