import type { BridgeClient } from "./client";

type Params = Record<string, unknown>;

/** The "inserts." family and the session calls that carry external plug-in state. Edits
    answer the insert's JSON; the native side then pushes "insertList", which the page shows. */
export function insertsApi(bridge: BridgeClient) {
  const call = <T = unknown>(method: string, params: Params = {}) => bridge.call<T>(method, params);
  return {
    getAll: () => call<unknown[]>("inserts.getAll"),
    /** The list with each external insert's state written beside the project; "dirty" writes
        only what changed since the last save. */
    getAllWithExternalState: (scope: "all" | "dirty") => call<unknown[]>("inserts.getAll", { includeExternalState: true, externalStateScope: scope }),
    /** Answers {"loading", "pluginType", "insertId"}; the outcome arrives as
        "insertCreationSucceeded" or "insertCreationFailed". An undo gives the insert's
        id back, and the reference to its external state when it had one. */
    create: (trackId: string, pluginType: string, slotIndex: number, again: { insertId?: string; externalStateRef?: unknown } = {}) =>
      call<unknown>("inserts.create", {
        trackId, pluginType, slotIndex,
        ...(again.insertId ? { insertId: again.insertId } : {}),
        ...(again.externalStateRef !== undefined ? { externalStateRef: again.externalStateRef } : {}),
      }),
    delete: (insertId: string) => call<unknown>("inserts.delete", { insertId }),
    setBypass: (insertId: string, bypassed: boolean) => call<unknown>("inserts.setBypass", { insertId, bypassed }),
    setParameter: (insertId: string, paramId: string, value: number | string | boolean) => call<unknown>("inserts.setParameter", { insertId, paramId, value }),
    setAutomationEnabledParams: (insertId: string, parameterIds: string[]) => call<unknown>("inserts.setAutomationEnabledParams", { insertId, parameterIds }),
    setKeyInput: (insertId: string, trackId: string | null) =>
      call<unknown>("inserts.setKeyInput", { insertId, keyInput: trackId === null ? null : { kind: "track", trackId } }),
    move: (insertId: string, newSlotIndex: number) => call<unknown>("inserts.move", { insertId, newSlotIndex }),
    transfer: (insertId: string, newTrackId: string, newSlotIndex: number) => call<unknown>("inserts.transfer", { insertId, newTrackId, newSlotIndex }),
    /** {"revision", "resourcePath", "total"}, left unread: the catalog itself is read from the
        resource only when its revision is new. */
    getAvailablePluginsPage: () => bridge.callLeavingReferencesUnread("inserts.getAvailablePluginsPage"),
    getParameterSchema: (params: { insertId: string; query?: string; parameterIds?: string[]; offset?: number; limit?: number; includePluginIdentity?: boolean }) =>
      call<unknown>("inserts.getParameterSchema", params),
    /** A gesture on one of the insert's parameters, for the main page's automation
        ("insertAutomationRequest"); a plug-in window may name only its own insert. */
    automationRequest: (request: { insertId: string; kind: "gestureBegin" | "gestureChange" | "gestureEnd"; parameterId: string; value: number; previousValue?: number }) =>
      call<unknown>("inserts.automationRequest", request),
    getNoteNames: (insertId: string) => call<unknown>("inserts.getNoteNames", { insertId }),
    /** Opens the insert's editor window (or brings it forward): {"opened": false} when it
        has none to open (a placeholder). */
    openEditor: (insertId: string) => call<{ opened?: boolean }>("inserts.openEditor", { insertId }),
    /** Live readings of a built-in insert: {"subscriptionId"}; they arrive as "insertTelemetry". */
    subscribeTelemetry: (insertId: string, kinds: string[]) => call<{ subscriptionId?: string }>("inserts.subscribeTelemetry", { insertId, kinds }),
    unsubscribeTelemetry: (subscriptionId: string) => call<unknown>("inserts.unsubscribeTelemetry", { subscriptionId }),
    copyStateSidecars: (sourceRoot: string, destinationRoot: string, references: unknown[]) =>
      call<unknown>("session.copyExternalPluginStateSidecars", { sourceRoot, destinationRoot, references }),
  };
}

export type InsertsApi = ReturnType<typeof insertsApi>;
