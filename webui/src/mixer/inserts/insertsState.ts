import { computed, signal } from "@preact/signals";
import type { AppContext } from "../../app/context";
import { BridgeError, isObject } from "../../bridge/errors";
import { insertsApi, InsertsApi } from "../../bridge/insertsApi";
import type { DropAction } from "./insertDrag";
import { Insert, parseInsertList } from "./insertModel";
import { insertUndoSteps } from "./insertUndo";

/** A creation the page asked for and is waiting to hear about. */
export interface PendingCreation {
  insertId: string;
  trackId: string;
  slotIndex: number;
  name: string;
}

/** Why the last creation on a strip failed: the native side's message and what it tried. */
export interface CreationFailure {
  message: string;
  attempts: string[];
}

/** The inserts as the page shows them. The native insert list ("insertList" pushes) is the
    truth: rows re-render from it, and an edit the native side refuses shows its sentence
    and leaves the rows as the list says. */
export function createInsertsState(context: AppContext) {
  const api: InsertsApi = insertsApi(context.bridge);
  const list = signal<Insert[]>([]);
  const pending = signal<PendingCreation[]>([]);
  const failures = signal<Record<string, CreationFailure>>({});
  /** The strip whose plug-in browser is open, and the slot it adds to. */
  const browser = signal<{ trackId: string; trackName: string; slotIndex: number } | null>(null);
  /** The insert whose parameter panel is open. */
  const panel = signal<string | null>(null);
  /** Raised when the catalog may have changed (a scan, a lifted block). */
  const catalogGeneration = signal(0);

  /** Values a plug-in's own editor gave its parameters while a hand moves them, by insert
      and parameter id: shown until the insert list reports the parameter again. */
  const live = signal<Record<string, Record<string, number>>>({});
  const byId = computed(() => new Map(list.value.map((insert) => [insert.id, insert])));
  /** Creations an undo or redo waits for, by insert id. */
  const waiting = new Map<string, { resolve: () => void; reject: (error: Error) => void }>();
  const created = (insertId: string) => new Promise<void>((resolve, reject) => waiting.set(insertId, { resolve, reject }));
  /** Creations the user asked for whose success came before the reply naming them. */
  const answeredEarly = new Set<string>();
  const recordAdded = (id: string) => void refresh().then(() => steps.added(id), () => undefined);
  const steps = insertUndoSteps({ api, push: (entry) => context.history.push(entry), find: (id) => byId.peek().get(id), created });

  const refresh = async () => {
    list.value = parseInsertList(await api.getAll());
  };

  const install = () => {
    const stops = [
      context.pushes.on("insertList", (data) => {
        if (!Array.isArray(data)) return;
        list.value = parseInsertList(data);
        // What the list reports is the parameter's value now: a live value of it is done.
        const kept: Record<string, Record<string, number>> = {};
        for (const [insertId, values] of Object.entries(live.peek())) {
          const reported = byId.peek().get(insertId)?.parameters ?? {};
          const left = Object.entries(values).filter(([id]) => !(id in reported));
          if (left.length > 0) kept[insertId] = Object.fromEntries(left);
        }
        live.value = kept;
      }),
      context.pushes.on("insertCreationSucceeded", (data) => {
        if (!isObject(data)) return;
        const id = String(data.insertId);
        const asked = pending.value.some((p) => p.insertId === id);
        pending.value = pending.value.filter((p) => p.insertId !== id);
        if (waiting.has(id)) {
          waiting.get(id)!.resolve();
          waiting.delete(id);
          return;
        }
        // An insert the user added is one undo step, once the list holds it. The outcome
        // may come before the reply that names the id.
        if (asked) recordAdded(id);
        else answeredEarly.add(id);
      }),
      context.pushes.on("insertCreationFailed", (data) => {
        if (!isObject(data)) return;
        waiting.get(String(data.insertId))?.reject(new BridgeError("PLUGIN", typeof data.message === "string" ? data.message : "The plug-in could not be added."));
        waiting.delete(String(data.insertId));
        const creation = pending.value.find((p) => p.insertId === data.insertId);
        pending.value = pending.value.filter((p) => p.insertId !== data.insertId);
        if (creation && data.status !== "cancelled")
          failures.value = {
            ...failures.value,
            [creation.trackId]: {
              message: typeof data.message === "string" ? data.message : "The plug-in could not be added.",
              attempts: Array.isArray(data.attempts) ? data.attempts.filter((a): a is string => typeof a === "string") : [],
            },
          };
      }),
      context.pushes.on("pluginCatalogChanged", () => (catalogGeneration.value += 1)),
      context.pushes.on("pluginScanComplete", () => (catalogGeneration.value += 1)),
    ];
    void refresh().catch(() => undefined);
    return () => stops.forEach((stop) => stop());
  };

  /** Adds a plug-in to a slot; the row shows "Loading …" until the native side answers.
      Answers the new insert's id (undefined when the native side named none). */
  const add = async (trackId: string, slotIndex: number, pluginType: string, name: string): Promise<string | undefined> => {
    const { [trackId]: _, ...others } = failures.value;
    failures.value = others;
    const reply = await api.create(trackId, pluginType, slotIndex);
    if (!isObject(reply) || typeof reply.insertId !== "string") return undefined;
    if (answeredEarly.delete(reply.insertId)) recordAdded(reply.insertId);
    else pending.value = [...pending.value, { insertId: reply.insertId, trackId, slotIndex, name }];
    return reply.insertId;
  };

  /** A move or transfer; a refusal throws its sentence, and the list push shows the truth. */
  const apply = async (action: DropAction) => {
    if (action.kind === "none") return;
    const insert = byId.peek().get(action.insertId);
    if (!insert) return;
    if (action.kind === "move") await steps.move(insert, action.newSlotIndex);
    else await steps.transfer(insert, action.newTrackId, action.newSlotIndex);
  };

  /** Deletes an insert as an undo step; an external one keeps a reference to its state first. */
  const remove = async (insert: Insert) => {
    let externalStateRef: unknown;
    if (insert.isExternal) {
      const saved = await api.getAllWithExternalState("all").catch(() => []);
      const entry = saved.find((e) => isObject(e) && String(e.id) === insert.id);
      if (isObject(entry)) externalStateRef = entry.externalStateRef;
    }
    await steps.remove({ ...insert, externalStateRef });
  };

  const dismissFailure = (trackId: string) => {
    const { [trackId]: _, ...others } = failures.value;
    failures.value = others;
  };

  const state = { api, steps, list, byId, pending, failures, browser, panel, catalogGeneration, install, refresh, add, apply, remove, dismissFailure, live };
  pageInserts.set(context, state);
  return state;
}

const pageInserts = new WeakMap<AppContext, unknown>();

/** The page's inserts, for views outside the mixer (automation lanes); undefined before the
    workspace made them. */
export function insertsOf(context: AppContext): InsertsState | undefined {
  return pageInserts.get(context) as InsertsState | undefined;
}

export type InsertsState = ReturnType<typeof createInsertsState>;

/** A refusal's sentence, as the native side wrote it. */
export const messageOf = (error: unknown) => (error instanceof BridgeError ? error.message : String(error));
