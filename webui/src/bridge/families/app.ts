import type { Call, NoParams } from "../methods";

/** The flags of "getCapabilities": true exactly when this build serves the commands
    behind them. The page reads them once per start. */
export type Capabilities = Record<string, boolean | number | string[]>;

export interface AppMethods {
  "app.frontendReady": { params: NoParams; result: unknown };
  "app.enterDaw": { params: NoParams; result: unknown };
  "app.enterPicker": { params: NoParams; result: unknown };
  "app.log": { params: { message: string }; result: unknown };
  "app.getStartupProjectPath": { params: NoParams; result: { path: string } };
  "app.setMenuModel": { params: { menus: unknown[] }; result: unknown };
  "app.mirrorLocalStorage": { params: { set: Record<string, string | null> }; result: unknown };
  "app.setDocumentEdited": { params: { edited: boolean }; result: unknown };
  "app.shutdownUiReady": { params: NoParams; result: unknown };
  "app.closeWindow": { params: NoParams; result: unknown };
  "app.confirmQuit": { params: NoParams; result: unknown };
  "app.cancelQuit": { params: NoParams; result: unknown };
  "app.toggleFullscreen": { params: NoParams; result: { fullscreen: boolean } };
  "app.maximizeWindow": { params: NoParams; result: boolean };
  "app.requestWindowChromeState": { params: NoParams; result: boolean };
  getCapabilities: { params: NoParams; result: Capabilities };
}

/** The application and its window: start-up, the workspace, the menus, quitting. */
export function appFamily(call: Call) {
  return {
    frontendReady: () => call("app.frontendReady"),
    enterDaw: () => call("app.enterDaw"),
    enterPicker: () => call("app.enterPicker"),
    /** One line in the session log. */
    log: (message: string) => call("app.log", { message }),
    /** The document given on the command line, taken once ("" when none). */
    getStartupProjectPath: () => call("app.getStartupProjectPath"),
    setMenuModel: (menus: unknown[]) => call("app.setMenuModel", { menus }),
    /** Keeps a copy of page storage entries natively, for a page reloaded after a crash. */
    mirrorLocalStorage: (set: Record<string, string | null>) => call("app.mirrorLocalStorage", { set }),
    setDocumentEdited: (edited: boolean) => call("app.setDocumentEdited", { edited }),
    shutdownUiReady: () => call("app.shutdownUiReady"),
    /** Asks to quit; the native side asks the page first ("appQuitRequested"). */
    closeWindow: () => call("app.closeWindow"),
    confirmQuit: () => call("app.confirmQuit"),
    cancelQuit: () => call("app.cancelQuit"),
    toggleFullscreen: () => call("app.toggleFullscreen"),
    maximizeWindow: () => call("app.maximizeWindow"),
    requestWindowChromeState: () => call("app.requestWindowChromeState"),
    getCapabilities: () => call("getCapabilities"),
  };
}
