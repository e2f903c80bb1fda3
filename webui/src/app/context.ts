import { signal } from "@preact/signals";
import { BridgeClient } from "../bridge/client";
import { BridgeError } from "../bridge/errors";
import { BridgeApi, bridgeApiOver } from "../bridge/api";
import { juceNativeFunction, NativeFunction } from "../bridge/native";
import { PushDispatcher } from "../bridge/pushes";
import { fetchTextOverProvider } from "../bridge/snapshots";
import { createStore, Store, subscribeStore } from "../state/store";
import { CommandRegistry } from "../menus/commands";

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
  /** True once the native side has been told that the page's first frame is painted; work
      that must not slow the start down waits for it. */
  started: ReturnType<typeof signal<boolean>>;
  /** How screens outside the arrange view import files: set by the arrange view while it
      is shown (see importChosenFiles). */
  importer: { current: ((files: { path: string; name: string }[], at?: { clientX: number; clientY: number }) => Promise<boolean>) | null };
  /** Runs a native action; a failure is shown under `where` in the native side's words. */
  act<T>(where: string, action: () => Promise<T>): Promise<T | undefined>;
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
      store.lastError.value = { where, message: error instanceof BridgeError ? error.message : String(error) };
      return undefined;
    }
  };

  return { bridge, api, store, pushes, commands: new CommandRegistry(), screen: signal<Screen>("start"), connected, started: signal(false), importer: { current: null }, act };
}
