import type { Insert } from "../mixer/inserts/insertModel";

/** Where one sample instrument stands, as "sampleContentStatus" and "instruments.contentStatus" say. */
export type ContentState = "unknown" | "checking" | "missing" | "downloading" | "ready" | "failed";

export interface ContentStatus {
  id: string;
  state: ContentState;
  progress: number;
  error?: string;
  needsConnection?: boolean;
}

const STATES: readonly ContentState[] = ["unknown", "checking", "missing", "downloading", "ready", "failed"];

/** A status object from the native side, or null when it is not one. */
export function parseContentStatus(data: unknown): ContentStatus | null {
  if (typeof data !== "object" || data === null) return null;
  const o = data as Record<string, unknown>;
  if (typeof o.id !== "string" || o.id === "" || !STATES.includes(o.state as ContentState)) return null;
  const progress = typeof o.progress === "number" && Number.isFinite(o.progress) ? Math.min(1, Math.max(0, o.progress)) : 0;
  const status: ContentStatus = { id: o.id, state: o.state as ContentState, progress };
  if (typeof o.error === "string" && o.error !== "") status.error = o.error;
  if (o.needsConnection === true) status.needsConnection = true;
  return status;
}

/** The statuses by id after one more status; the same map when nothing changed. */
export function withStatus(statuses: ReadonlyMap<string, ContentStatus>, status: ContentStatus): ReadonlyMap<string, ContentStatus> {
  const old = statuses.get(status.id);
  if (old && old.state === status.state && old.progress === status.progress && old.error === status.error && old.needsConnection === status.needsConnection)
    return statuses;
  const next = new Map(statuses);
  next.set(status.id, status);
  return next;
}

/** Statuses from two sources: pushes, which always hold, and the replies of
    "instruments.contentStatus", which are older than any push that came while the request
    was on its way (an instrument that is not there reads "missing" right after the reply's
    "checking" was made, and that push can arrive first). */
export class StatusFeed {
  private pushes = 0;
  private readonly lastPush = new Map<string, number>();

  constructor(private readonly apply: (status: ContentStatus) => void) {}

  /** A "sampleContentStatus" push. */
  pushed(data: unknown): void {
    const status = parseContentStatus(data);
    if (!status) return;
    this.lastPush.set(status.id, ++this.pushes);
    this.apply(status);
  }

  /** Taken when a request is sent; its reply's statuses go to `answered` with it. */
  mark(): number {
    return this.pushes;
  }

  answered(mark: number, data: unknown): void {
    const status = parseContentStatus(data);
    if (status && (this.lastPush.get(status.id) ?? 0) <= mark) this.apply(status);
  }
}

/** What a slot's badge says. */
export function badgeText(status: ContentStatus | undefined, inPluginWindow = false): string {
  switch (status?.state) {
    case undefined:
    case "unknown":
    case "checking":
      return "Checking…";
    case "ready":
      return "Ready";
    case "downloading":
      return `Downloading ${Math.floor(status.progress * 100)} %`;
    case "missing":
    case "failed":
      if (status.needsConnection) return "Needs an internet connection";
      if (status.state === "failed") return `Failed: ${status.error ?? "the download did not finish"}`;
      return inPluginWindow ? "Install it from Sample Content in the main window" : "Not installed";
  }
}

// -----------------------------------------------------------------------------------
// The catalog

export type ContentKind = "instrument" | "drumKit";

export interface CatalogEntry {
  id: string;
  name: string;
  kind: ContentKind;
  /** The install definition, zone addresses made absolute. */
  definition: { zones: { url: string; note: number; revision?: string }[]; revision?: string; defaultADSR?: Record<string, number> };
}

export interface Catalog {
  entries: CatalogEntry[];
  /** Entries left out (malformed or repeated), reported once. */
  dropped: number;
  /** Why the whole catalog was refused; empty when it was read. */
  problem: string;
}

export const CATALOG_MAX_BYTES = 1 << 20;
export const CATALOG_MAX_ENTRIES = 1000;
const MAX_ZONES = 128;

/** The store's id of an entry: a kit's is "drum-kit:" + its id. */
export function contentIdOf(entry: Pick<CatalogEntry, "id" | "kind">): string {
  return entry.kind === "drumKit" ? `drum-kit:${entry.id}` : entry.id;
}

function resolveZoneUrl(address: unknown, catalogUrl: string): string | null {
  if (typeof address !== "string" || address === "") return null;
  try {
    const url = new URL(address, catalogUrl);
    return url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}

function parseEntry(raw: unknown, catalogUrl: string): CatalogEntry | null {
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return null;
  const o = raw as Record<string, unknown>;
  if (typeof o.id !== "string" || !/^[A-Za-z0-9-]{1,96}$/.test(o.id)) return null;
  if (typeof o.name !== "string" || o.name.trim() === "") return null;
  if (o.kind !== "instrument" && o.kind !== "drumKit") return null;
  const d = o.definition;
  if (typeof d !== "object" || d === null || Array.isArray(d)) return null;
  const def = d as Record<string, unknown>;
  if (!Array.isArray(def.zones) || def.zones.length === 0 || def.zones.length > MAX_ZONES) return null;

  const zones: CatalogEntry["definition"]["zones"] = [];
  for (const z of def.zones) {
    if (typeof z !== "object" || z === null) return null;
    const zone = z as Record<string, unknown>;
    const url = resolveZoneUrl(zone.url ?? zone.sampleUrl, catalogUrl);
    const note = zone.note;
    if (url === null || typeof note !== "number" || !Number.isInteger(note) || note < 0 || note > 127) return null;
    zones.push(typeof zone.revision === "string" && zone.revision !== "" ? { url, note, revision: zone.revision } : { url, note });
  }

  const definition: CatalogEntry["definition"] = { zones };
  if (typeof def.revision === "string" && def.revision !== "") definition.revision = def.revision;
  if (typeof def.defaultADSR === "object" && def.defaultADSR !== null && !Array.isArray(def.defaultADSR)) {
    const adsr: Record<string, number> = {};
    for (const key of ["attack", "decay", "sustain", "release"]) {
      const v = (def.defaultADSR as Record<string, unknown>)[key];
      if (typeof v === "number" && Number.isFinite(v)) adsr[key] = v;
    }
    definition.defaultADSR = adsr;
  }
  return { id: o.id, name: o.name.trim(), kind: o.kind, definition };
}

/** Reads "catalog.json" as untrusted text: at most 1 MiB and 1,000 entries, strict JSON, a
    top-level array (or {"entries": [...]}); malformed and repeated entries are dropped. */
export function parseCatalog(text: string, catalogUrl: string): Catalog {
  if (new TextEncoder().encode(text).length > CATALOG_MAX_BYTES) return { entries: [], dropped: 0, problem: "The catalog is larger than 1 MB." };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { entries: [], dropped: 0, problem: "The catalog is not valid JSON." };
  }
  const list = Array.isArray(parsed) ? parsed : typeof parsed === "object" && parsed !== null ? (parsed as Record<string, unknown>).entries : undefined;
  if (!Array.isArray(list)) return { entries: [], dropped: 0, problem: "The catalog lists no instruments." };
  if (list.length > CATALOG_MAX_ENTRIES) return { entries: [], dropped: 0, problem: "The catalog lists more than 1,000 instruments." };

  const entries: CatalogEntry[] = [];
  const seen = new Set<string>();
  let dropped = 0;
  for (const raw of list) {
    const entry = parseEntry(raw, catalogUrl);
    if (entry === null || seen.has(contentIdOf(entry))) {
      dropped += 1;
      continue;
    }
    seen.add(contentIdOf(entry));
    entries.push(entry);
  }
  return { entries, dropped, problem: "" };
}

// -----------------------------------------------------------------------------------
// What the session needs
/** Instruments retired in earlier versions and what plays in their place. */
export const RETIRED: Record<string, string> = {
  "strings-ensemble": "string-ensemble",
  "synth-pad": "string-ensemble",
  "alto-sax": "saxophone-alto",
  "nylon-guitar": "acoustic-guitar",
};
export const RETIRED_KITS: Record<string, string> = { "lofi-kit": "boom-bap-classic", "electro-808": "electronic-studio" };

/** What a sampler insert plays, by chooser: "Instrument 1"–"Instrument 4" with the store id
    of each slot's instrument (a retired one's replacement), or "Kit" with the kit's. An
    empty choice has the empty id. */
export function sampleChoicesOf(insert: Insert): { label: string; value: string; contentId: string }[] {
  const text = (key: string) => (typeof insert.parameters[key] === "string" ? (insert.parameters[key] as string) : "");
  if (insert.pluginType === "DRUM_SAMPLER") {
    const kit = text("kit");
    return [{ label: "Kit", value: kit, contentId: kit === "" ? "" : `drum-kit:${RETIRED_KITS[kit] ?? kit}` }];
  }
  if (insert.pluginType !== "INSTRUMENT_SAMPLER") return [];
  return [1, 2, 3, 4].map((slot) => {
    const value = text(`instrument${slot}`);
    return { label: `Instrument ${slot}`, value, contentId: value === "" ? "" : RETIRED[value] ?? value };
  });
}


/** The store ids the session's samplers play, in insert order, each once. */
export function neededBySession(inserts: readonly Insert[]): string[] {
  const needed: string[] = [];
  const add = (id: unknown) => {
    if (typeof id === "string" && id !== "" && !needed.includes(id)) needed.push(id);
  };
  for (const insert of inserts) {
    if (insert.isExternal || insert.unavailable) continue;
    if (insert.pluginType === "INSTRUMENT_SAMPLER") for (const key of ["instrument1", "instrument2", "instrument3", "instrument4"]) add(insert.parameters[key]);
    if (insert.pluginType === "DRUM_SAMPLER" && typeof insert.parameters.kit === "string" && insert.parameters.kit !== "") add(`drum-kit:${insert.parameters.kit}`);
  }
  return needed;
}
