import { isObject } from "../bridge/errors";
import { MAX_BLOCKS, MAX_MODULES_PER_BLOCK, moduleType } from "./moduleTable";

/** One module of a chain as the page holds it. */
export interface ChainModule {
  type: string;
  name: string;
  description: string;
  bypassed: boolean;
  params: Record<string, number>;
}

/** One block: its id is the program's, or one the page gave a new block (the program names
    a block sent without one). */
export interface ChainBlock {
  id: string;
  name: string;
  description: string;
  volumeDb: number;
  pan: number;
  bypassed: boolean;
  modules: ChainModule[];
}

export type Chain = ChainBlock[];

const text = (value: unknown) => (typeof value === "string" ? value : "");
const finite = (value: unknown, fallback: number) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

function moduleOf(value: unknown): ChainModule | null {
  if (!isObject(value) || typeof value.type !== "string") return null;
  const params: Record<string, number> = {};
  if (isObject(value.params))
    for (const [key, v] of Object.entries(value.params)) if (typeof v === "number" && Number.isFinite(v)) params[key] = v;
  return { type: value.type, name: text(value.name) || value.type, description: text(value.description), bypassed: value.bypassed === true, params };
}

/** The chain in an answer of the program (the normalised chain it now runs); null when the
    value is no chain (a refusal {"ok": false, "error"}, or anything else). */
export function chainOfAnswer(value: unknown): Chain | null {
  if (!Array.isArray(value)) return null;
  const chain: Chain = [];
  for (const entry of value) {
    if (!isObject(entry) || !Array.isArray(entry.modules)) return null;
    const modules = entry.modules.map(moduleOf);
    if (modules.some((m) => m === null)) return null;
    chain.push({
      id: text(entry.id),
      name: text(entry.name),
      description: text(entry.description),
      volumeDb: finite(entry.volumeDb, 0),
      pan: finite(entry.pan, 0),
      bypassed: entry.bypassed === true,
      modules: modules as ChainModule[],
    });
  }
  return chain;
}

/** The refusal text of an answer {"ok": false, "error"}; null for a chain. */
export function refusalOfAnswer(value: unknown): string | null {
  if (Array.isArray(value)) return null;
  if (isObject(value) && value.ok === false) return typeof value.error === "string" && value.error !== "" ? value.error : "The chain was refused.";
  return "The program answered with something that is not a chain.";
}

/** The chain as the program reads it: blocks without an id are sent without one, so the
    program gives them theirs; active blocks and modules leave "bypassed" out. */
export function chainToSend(chain: Chain): unknown[] {
  return chain.map((block) => ({
    ...(block.id ? { id: block.id } : {}),
    name: block.name,
    description: block.description,
    volumeDb: block.volumeDb,
    pan: block.pan,
    ...(block.bypassed ? { bypassed: true } : {}),
    modules: block.modules.map((m) => ({
      type: m.type,
      name: m.name,
      description: m.description,
      ...(m.bypassed ? { bypassed: true } : {}),
      params: { ...m.params },
    })),
  }));
}

//==============================================================================
// Edits: each returns a new chain, or null when the chain's limits forbid it.

/** Why a block cannot take another module; null when it can. */
export const addModuleRefusal = (block: ChainBlock) => (block.modules.length >= MAX_MODULES_PER_BLOCK ? "A block holds at most 8 modules" : null);
/** Why a chain of `blockCount` blocks (drafts included) cannot take another; null when it can. */
export const addBlockRefusal = (blockCount: number) => (blockCount >= MAX_BLOCKS ? "A chain holds at most 16 blocks" : null);

/** The first name of the form "<base>" or "<base> 2", "<base> 3"… that `taken` does not hold. */
export function freeName(base: string, taken: string[]): string {
  if (!taken.includes(base)) return base;
  for (let n = 2; ; ++n) if (!taken.includes(`${base} ${n}`)) return `${base} ${n}`;
}

/** A module of `type` at its defaults, named after its kind. */
export function newModule(type: string, takenNames: string[]): ChainModule | null {
  const row = moduleType(type);
  if (!row) return null;
  return {
    type,
    name: freeName(row.name, takenNames),
    description: "",
    bypassed: false,
    params: Object.fromEntries(row.parameters.map((p) => [p.id, p.default])),
  };
}

const replaceAt = <T>(list: T[], index: number, item: T) => list.map((x, i) => (i === index ? item : x));

/** A block the user added that holds no module yet: the page keeps it to itself until its
    first module makes it a block of the chain (the program takes no empty blocks). */
export interface DraftBlock {
  key: number;
  name: string;
}

/** "Block n" for the lowest n that no block or draft is named. */
export function freeBlockName(chain: Chain, drafts: DraftBlock[] = []): string {
  const taken = new Set([...chain.map((b) => b.name), ...drafts.map((d) => d.name)]);
  for (let n = 1; ; ++n) if (!taken.has(`Block ${n}`)) return `Block ${n}`;
}

/** A fresh block id: 32 lowercase hex digits, as the program makes them. The page names
    its new blocks itself, so that edits made before the program's answer arrives keep
    addressing the same block (and its meters). */
export function newBlockId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

/** The chain with a draft made a block by its first module (at the end of the chain). */
export function blockFromDraft(chain: Chain, draft: DraftBlock, type: string, id = newBlockId()): Chain | null {
  if (addBlockRefusal(chain.length)) return null;
  const module = newModule(type, []);
  if (!module) return null;
  return [...chain, { id, name: draft.name, description: "", volumeDb: 0, pan: 0, bypassed: false, modules: [module] }];
}

export const removeBlock = (chain: Chain, blockIndex: number): Chain => chain.filter((_, i) => i !== blockIndex);

export function changeBlock(chain: Chain, blockIndex: number, change: Partial<Pick<ChainBlock, "name" | "volumeDb" | "pan" | "bypassed">>): Chain {
  const block = chain[blockIndex];
  return block ? replaceAt(chain, blockIndex, { ...block, ...change }) : chain;
}

export function addModule(chain: Chain, blockIndex: number, type: string): Chain | null {
  const block = chain[blockIndex];
  if (!block || addModuleRefusal(block)) return null;
  const module = newModule(type, block.modules.map((m) => m.name));
  return module ? replaceAt(chain, blockIndex, { ...block, modules: [...block.modules, module] }) : null;
}

/** Removes a module; a block's last module takes the block with it (a block holds at least one). */
export function removeModule(chain: Chain, blockIndex: number, moduleIndex: number): Chain {
  const block = chain[blockIndex];
  if (!block) return chain;
  const modules = block.modules.filter((_, i) => i !== moduleIndex);
  return modules.length === 0 ? removeBlock(chain, blockIndex) : replaceAt(chain, blockIndex, { ...block, modules });
}

/** Moves a module to `toIndex` in its block (clamped to the block). */
export function moveModule(chain: Chain, blockIndex: number, fromIndex: number, toIndex: number): Chain {
  const block = chain[blockIndex];
  if (!block || fromIndex < 0 || fromIndex >= block.modules.length) return chain;
  const to = Math.max(0, Math.min(block.modules.length - 1, toIndex));
  if (to === fromIndex) return chain;
  const modules = [...block.modules];
  const [moved] = modules.splice(fromIndex, 1);
  modules.splice(to, 0, moved);
  return replaceAt(chain, blockIndex, { ...block, modules });
}

export function changeModule(chain: Chain, blockIndex: number, moduleIndex: number, change: { bypassed?: boolean; name?: string; params?: Record<string, number> }): Chain {
  const block = chain[blockIndex];
  const module = block?.modules[moduleIndex];
  if (!block || !module) return chain;
  const next = { ...module, ...change, params: { ...module.params, ...change.params } };
  return replaceAt(chain, blockIndex, { ...block, modules: replaceAt(block.modules, moduleIndex, next) });
}

//==============================================================================

/** The names that tell blocks and modules apart in the page's controls: a block by its
    name, a module as "<module> in <block>". A name used twice gets " (2)", " (3)"… so
    that no two controls share one; a blank name reads "Block n" or the module's kind. */
export function ownerNames(chain: Chain): { block: string; modules: string[] }[] {
  const distinct = (names: string[]) => {
    const seen = new Map<string, number>();
    return names.map((name) => {
      const count = (seen.get(name) ?? 0) + 1;
      seen.set(name, count);
      return count === 1 ? name : `${name} (${count})`;
    });
  };
  const blocks = distinct(chain.map((b, i) => b.name.trim() || `Block ${i + 1}`));
  return chain.map((block, i) => {
    const modules = distinct(block.modules.map((m) => m.name.trim() || moduleType(m.type)?.name || m.type));
    return { block: blocks[i], modules: modules.map((m) => `${m} in ${blocks[i]}`) };
  });
}
