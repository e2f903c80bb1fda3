import { isObject } from "../bridge/errors";

/** One installed plug-in, as the grid shows it. */
export interface PluginRow {
  /** The list key: the plug-in's identifier string, never used as a path. */
  key: string;
  name: string;
  maker: string;
  format: string;
  kind: string;
  inputs: number;
  outputs: number;
  category: string;
  path: string;
}

export type SortColumn = "name" | "maker" | "format" | "kind" | "channels" | "category";
export type SortDirection = "ascending" | "descending";

export interface SortOrder {
  column: SortColumn;
  direction: SortDirection;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");
const channels = (value: unknown) => (typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0);

/** The rows of a "plugins.getScanned" reply; entries that are not objects are left out,
    and two entries with the same identifier keep distinct keys. */
export function rowsFromScanned(reply: unknown): PluginRow[] {
  if (!Array.isArray(reply)) return [];
  const seen = new Map<string, number>();
  const rows: PluginRow[] = [];
  for (const entry of reply) {
    if (!isObject(entry)) continue;
    const id = text(entry.pluginId) || `${text(entry.format)}:${text(entry.filePath)}:${text(entry.name)}`;
    const n = seen.get(id) ?? 0;
    seen.set(id, n + 1);
    rows.push({
      key: n === 0 ? id : `${id}#${n}`,
      name: text(entry.name),
      maker: text(entry.manufacturer),
      format: text(entry.format),
      kind: entry.isInstrument === true ? "Instrument" : "Effect",
      inputs: channels(entry.numInputChannels),
      outputs: channels(entry.numOutputChannels),
      category: text(entry.category),
      path: text(entry.filePath),
    });
  }
  return rows;
}

export const channelsText = (row: PluginRow) => `${row.inputs} in / ${row.outputs} out`;

/** The rows whose name, maker or path contain every word of the filter (any case), of
    the chosen format ("" for all). */
export function filterRows(rows: readonly PluginRow[], filter: string, format: string): PluginRow[] {
  const words = filter.toLowerCase().split(/\s+/).filter(Boolean);
  return rows.filter((row) => {
    if (format && row.format !== format) return false;
    if (words.length === 0) return true;
    const haystack = `${row.name}\n${row.maker}\n${row.path}`.toLowerCase();
    return words.every((word) => haystack.includes(word));
  });
}

const collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });

function compareBy(column: SortColumn): (a: PluginRow, b: PluginRow) => number {
  if (column === "channels") return (a, b) => a.inputs - b.inputs || a.outputs - b.outputs;
  return (a, b) => collator.compare(a[column], b[column]);
}

/** The rows sorted by one column; rows that compare equal keep their order, in both
    directions. */
export function sortRows(rows: readonly PluginRow[], order: SortOrder): PluginRow[] {
  const compare = compareBy(order.column);
  const sign = order.direction === "ascending" ? 1 : -1;
  return rows
    .map((row, index) => ({ row, index }))
    .sort((a, b) => sign * compare(a.row, b.row) || a.index - b.index)
    .map(({ row }) => row);
}

/** The order after a click on a column header: the same column flips, another starts
    ascending. */
export function nextSortOrder(order: SortOrder, column: SortColumn): SortOrder {
  if (order.column !== column) return { column, direction: "ascending" };
  return { column, direction: order.direction === "ascending" ? "descending" : "ascending" };
}

/** The rows to render of a list scrolled to `scrollTop`: those in view plus `overscan` on
    either side, as [first, end). */
export function visibleWindow(scrollTop: number, viewportHeight: number, rowHeight: number, rowCount: number, overscan = 8): [number, number] {
  if (rowCount <= 0 || rowHeight <= 0) return [0, 0];
  const top = Math.max(0, scrollTop);
  const first = Math.min(rowCount, Math.max(0, Math.floor(top / rowHeight) - overscan));
  const end = Math.min(rowCount, Math.ceil((top + Math.max(0, viewportHeight)) / rowHeight) + overscan);
  return [first, Math.max(first, end)];
}

/** The formats the rows hold, for the format filter. */
export function formatsOf(rows: readonly PluginRow[]): string[] {
  return [...new Set(rows.map((row) => row.format).filter(Boolean))].sort();
}
