import { computed, signal } from "@preact/signals";
import type { AppContext } from "../../app/context";
import { BridgeError, isObject } from "../../bridge/errors";
import { insertsApi, InsertsApi } from "../../bridge/insertsApi";
import type { DropAction } from "./insertDrag";
import { Insert, parseInsertList } from "./insertModel";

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

  const byId = computed(() => new Map(list.value.map((insert) => [insert.id, insert])));

  const refresh = async () => {
    list.value = parseInsertList(await api.getAll());
  };

  const install = () => {
    const stops = [
      context.pushes.on("insertList", (data) => {
        if (Array.isArray(data)) list.value = parseInsertList(data);
      }),
      context.pushes.on("insertCreationSucceeded", (data) => {
        if (isObject(data)) pending.value = pending.value.filter((p) => p.insertId !== data.insertId);
      }),
      context.pushes.on("insertCreationFailed", (data) => {
        if (!isObject(data)) return;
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

  /** Adds a plug-in to a slot; the row shows "Loading …" until the native side answers. */
  const add = async (trackId: string, slotIndex: number, pluginType: string, name: string) => {
    const { [trackId]: _, ...others } = failures.value;
    failures.value = others;
    const reply = await api.create(trackId, pluginType, slotIndex);
    if (isObject(reply) && typeof reply.insertId === "string")
      pending.value = [...pending.value, { insertId: reply.insertId, trackId, slotIndex, name }];
  };

  /** A move or transfer; a refusal throws its sentence, and the list push shows the truth. */
  const apply = async (action: DropAction) => {
    if (action.kind === "move") await api.move(action.insertId, action.newSlotIndex);
    else if (action.kind === "transfer") await api.transfer(action.insertId, action.newTrackId, action.newSlotIndex);
  };

  const dismissFailure = (trackId: string) => {
    const { [trackId]: _, ...others } = failures.value;
    failures.value = others;
  };

  return { api, list, byId, pending, failures, browser, panel, catalogGeneration, install, refresh, add, apply, dismissFailure };
}

export type InsertsState = ReturnType<typeof createInsertsState>;

/** A refusal's sentence, as the native side wrote it. */
export const messageOf = (error: unknown) => (error instanceof BridgeError ? error.message : String(error));
