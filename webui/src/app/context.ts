import { signal } from "@preact/signals";
import { BridgeClient } from "../bridge/client";
import { requestFileWriter } from "../bridge/requestFileWriter";
import { BridgeApi, bridgeApiOver } from "../bridge/api";
import { juceNativeFunction, NativeFunction } from "../bridge/native";
import { PushDispatcher } from "../bridge/pushes";
import { fetchTextOverProvider } from "../bridge/snapshots";
import { createStore, readUnlessPushed, Store, subscribeStore } from "../state/store";
import { CommandRegistry } from "../menus/commands";
import { createNoticeCenter, type NoticeCenter } from "../notices/noticeCenter";
import { inlineTextOf } from "../notices/report";
import { withoutInternalIds } from "../notices/messages";
import { createPageHistory } from "../state/pageHistory";
import type { PerformOptions, UndoHistory } from "../state/undoHistory";
import type { ScopePart } from "../state/sessionScope";
import { createPreferences, type PreferencesStore } from "../preferences/preferencesFile";
import { createRegionMenuEntries, type RegionMenuEntries } from "../arrange/regionMenu";

export type Screen = "start" | "daw";

/** Everything a screen needs: the command families, the state, and the way to report a
    failed action where it was taken. */
export interface AppContext {
  bridge: BridgeClient;
  api: BridgeApi;
  store: Store;
  pushes: PushDispatcher;
  /** The commands of the menus and the keyboard; screens register the ones they own. */
  commands: CommandRegistry;
  screen: ReturnType<typeof signal<Screen>>;
  connected: boolean;
  /** The notice area's notices. */
  notices: NoticeCenter;
  /** The session's undo history. */
  history: UndoHistory;
  /** The user's preferences. */
  preferences: PreferencesStore;
  /** Entries other features add to the region context menu. */
  regionMenu: RegionMenuEntries;
  /** Whether Play may go to the native side now; when not, `explain` says why instead. */
  playGate: { blocked: () => boolean; explain: () => void };
  /** True once the native side has been told that the page's first frame is painted; work
      that must not slow the start down waits for it. */
  started: ReturnType<typeof signal<boolean>>;
  /** How screens outside the arrange view import files: set by the arrange view while it
      is shown (see importChosenFiles). */
  importer: { current: ((files: { path: string; name: string }[], at?: { clientX: number; clientY: number }) => Promise<boolean>) | null };
  /** Runs a native action; a refusal is shown under `where` in plain words. */
  act<T>(where: string, action: () => Promise<T>): Promise<T | undefined>;
  /** An edit of the session: `act`, as one undo step named `label` over `parts`. */
  edit<T>(where: string, label: string, parts: readonly ScopePart[], action: () => Promise<T>, options?: PerformOptions): Promise<T | undefined>;
}

/** The provider root the pages are served from ("quillmoor://app/" in the program). */
export function resourceRootOf(href: string): string {
  const cut = href.split(/[?#]/)[0];
  return cut.slice(0, cut.lastIndexOf("/") + 1) || "quillmoor://app/";
}

export function createAppContext(native: NativeFunction | null = juceNativeFunction("quillmoorBridge")): AppContext {
  const connected = native !== null;
  const bridge = new BridgeClient({
    native: native ?? (async () => JSON.stringify({ id: "", result: { error: { code: "UNAVAILABLE", message: "The native side is not available." } } })),
    resourceRoot: resourceRootOf(window.location.href),
    fetchText: fetchTextOverProvider,
    writeRequestFile: requestFileWriter(undefined, (reason) => log(`large requests are written on the page's thread: ${reason}`)),
  });
  const api = bridgeApiOver(bridge);
  const store = createStore();
  const log = (message: string) => void api.app.log(message).catch(() => {});

  const pushes = new PushDispatcher((data) => bridge.resolve(data), (event, problem) => log(`push ${event || "(unnamed)"} ignored: ${problem}`));
  subscribeStore(store, pushes, api.regions, log);
  pushes.install(window);

  const act = async <T>(where: string, action: () => Promise<T>) => {
    try {
      const result = await action();
      if (store.lastError.value?.where === where) store.lastError.value = null;
      return result;
    } catch (error) {
      store.lastError.value = { where, message: inlineTextOf(error) };
      return undefined;
    }
  };

  const notices = createNoticeCenter();
  const history = createPageHistory(bridge, store, (verb, label, reason, command) => {
    notices.show({ kind: "error", text: `Couldn’t ${verb} “${label}”: ${withoutInternalIds(reason)}`, details: command });
    log(`${verb} of "${label}" failed: ${reason}${command ? ` (refused: ${command})` : ""}`);
    // The lists as they are now, so the screen shows what happened.
    void readUnlessPushed(store.tracks, api.tracks.getAll().catch(() => undefined));
    void bridge.call("regions.resyncList").catch(() => {});
  });
  const preferences = createPreferences(
    (method, params = {}) => bridge.call(method, params),
    (reason) =>
      notices.show({
        kind: "warning",
        text: `Your preferences could not be read (${reason}), so the defaults apply. The file was kept beside them as “preferences.json.unreadable”.`,
      }),
  );
  const edit = <T>(where: string, label: string, parts: readonly ScopePart[], action: () => Promise<T>, options?: PerformOptions) =>
    act(where, () => history.perform(label, parts, action, options));

  return { bridge, api, store, pushes, commands: new CommandRegistry(), screen: signal<Screen>("start"), connected, started: signal(false), importer: { current: null }, notices, history, preferences, regionMenu: createRegionMenuEntries(), playGate: { blocked: () => false, explain: () => {} }, act, edit };
}
