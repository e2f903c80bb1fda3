import { isObject } from "../../bridge/errors";

/** One plug-in the browser offers. */
export interface CatalogEntry {
  type: string;
  name: string;
  category: string;
  manufacturer: string;
  format: string;
  isBuiltIn: boolean;
  isInstrument: boolean;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

/** The catalog resource's entries, in its order (built-ins, then one entry per product). */
export function parseCatalog(value: unknown): CatalogEntry[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).flatMap((entry) =>
    text(entry.type) === ""
      ? []
      : [
          {
            type: text(entry.type),
            name: text(entry.name) || text(entry.type),
            category: text(entry.category) || "Uncategorized",
            manufacturer: text(entry.manufacturer),
            format: entry.isBuiltIn === true ? "Built-in" : text(entry.format),
            isBuiltIn: entry.isBuiltIn === true,
            isInstrument: entry.isInstrument === true,
          },
        ],
  );
}

/** The categories in the order they first appear. */
export function categoriesOf(entries: CatalogEntry[]): string[] {
  return [...new Set(entries.map((entry) => entry.category))];
}

/** The entries whose name, maker, category or format hold every word of the query
    (ignoring case), of the chosen category ("" for all); built-ins first, each group in the
    catalog's order. */
export function filterCatalog(entries: CatalogEntry[], query: string, category: string): CatalogEntry[] {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  const matches = entries.filter((entry) => {
    if (category !== "" && entry.category !== category) return false;
    const haystack = `${entry.name} ${entry.manufacturer} ${entry.category} ${entry.format}`.toLowerCase();
    return words.every((word) => haystack.includes(word));
  });
  return [...matches.filter((entry) => entry.isBuiltIn), ...matches.filter((entry) => !entry.isBuiltIn)];
}
