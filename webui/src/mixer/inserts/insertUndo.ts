import type { InsertsApi } from "../../bridge/insertsApi";
import type { UndoEntry } from "../../state/undoHistory";
import type { Insert } from "./insertModel";

/** What an insert edit needs of the page: the bridge's insert calls, the history its steps
    go into, the insert list as it is now, and a wait for an asked-for creation to end. */
export interface InsertUndoDependencies {
  api: Pick<InsertsApi, "create" | "delete" | "setBypass" | "setParameter" | "move" | "transfer">;
  push: (entry: UndoEntry) => void;
  find: (insertId: string) => Insert | undefined;
  /** Resolves once the creation of `insertId` succeeded; throws its failure. */
  created: (insertId: string) => Promise<void>;
}

/** Insert edits as undo steps. Each edit is sent first; once the native side took it, a step
    with its own inverse goes into the history, built from the insert as the list showed it
    before the edit. A deleted insert comes back in its slot under its id, with its parameters
    and bypass (and its external state, when the list carried a reference to it). Parameter
    changes of one control within a second are one step. */
export function insertUndoSteps(deps: InsertUndoDependencies) {
  const { api, push } = deps;

  /** Creates an insert again as it was and waits until it exists, then puts back its settings. */
  const recreate = async (insert: Insert & { externalStateRef?: unknown }) => {
    // Waiting first: the outcome may arrive before the reply.
    const made = deps.created(insert.id);
    await api.create(insert.trackId, insert.pluginType, insert.slotIndex, { insertId: insert.id, externalStateRef: insert.externalStateRef });
    await made;
    if (!insert.isExternal) for (const [id, value] of Object.entries(insert.parameters)) await api.setParameter(insert.id, id, value);
    if (insert.bypassed) await api.setBypass(insert.id, true);
  };

  return {
    async setBypass(insert: Insert, bypassed: boolean) {
      await api.setBypass(insert.id, bypassed);
      if (insert.bypassed === bypassed) return;
      push({ label: bypassed ? "Bypass plug-in" : "Resume plug-in", undo: () => api.setBypass(insert.id, insert.bypassed), redo: () => api.setBypass(insert.id, bypassed) });
    },

    /** `before` is the value the control showed (an external plug-in's schema value). */
    async setParameter(insert: Insert, paramId: string, value: number | string | boolean, before = insert.parameters[paramId]) {
      await api.setParameter(insert.id, paramId, value);
      if (before === undefined || before === value) return;
      push({
        label: "Change plug-in parameter",
        undo: () => api.setParameter(insert.id, paramId, before),
        redo: () => api.setParameter(insert.id, paramId, value),
        coalesceKey: `insert ${insert.id} ${paramId}`,
      });
    },

    async move(insert: Insert, newSlotIndex: number) {
      await api.move(insert.id, newSlotIndex);
      push({ label: "Move plug-in", undo: () => api.move(insert.id, insert.slotIndex), redo: () => api.move(insert.id, newSlotIndex) });
    },

    async transfer(insert: Insert, newTrackId: string, newSlotIndex: number) {
      await api.transfer(insert.id, newTrackId, newSlotIndex);
      push({
        label: "Move plug-in to another track",
        undo: () => api.transfer(insert.id, insert.trackId, insert.slotIndex),
        redo: () => api.transfer(insert.id, newTrackId, newSlotIndex),
      });
    },

    /** A creation the native side answered: undo deletes the insert, redo makes it again. */
    added(insertId: string) {
      const made = deps.find(insertId);
      if (!made) return;
      const copy = { ...made, parameters: { ...made.parameters } };
      push({ label: "Add plug-in", undo: () => api.delete(insertId), redo: () => recreate(copy) });
    },

    async remove(insert: Insert & { externalStateRef?: unknown }) {
      const copy = { ...insert, parameters: { ...insert.parameters } };
      await api.delete(insert.id);
      push({ label: "Delete plug-in", undo: () => recreate(copy), redo: () => api.delete(insert.id) });
    },
  };
}

export type InsertUndoSteps = ReturnType<typeof insertUndoSteps>;
