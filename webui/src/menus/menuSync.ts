import { computed, effect } from "@preact/signals";
import type { AppContext } from "../app/context";
import { isObject } from "../bridge/errors";
import { KeyEventLike, shortcutFor } from "../keyboard";
import { buildMenuModel } from "./menuModel";

/** Keeps the native menu model equal to the page's ("app.setMenuModel", sent only when
    it changed), performs the items chosen there ("nativeMenuCommand"), and turns key
    presses into the same commands. Returns the function that undoes it all. */
export function installMenusAndKeys(context: AppContext, target: Window = window): () => void {
  const { commands, api } = context;
  const model = computed(() => buildMenuModel(commands));
  let lastSent = "";

  const stopSync = effect(() => {
    const menus = model.value;
    const text = JSON.stringify(menus);
    if (text === lastSent || !context.connected) return;
    lastSent = text;
    api.app.setMenuModel(menus).catch((error: unknown) => {
      lastSent = "";
      void api.app.log(`app.setMenuModel failed: ${error instanceof Error ? error.message : String(error)}`).catch(() => {});
    });
  });

  const stopMenuPush = context.pushes.on("nativeMenuCommand", (data) => {
    if (isObject(data) && typeof data.id === "string") commands.run(data.id);
  });

  // Keys typed in a plug-in window reach the same shortcuts.
  const stopWindowKeys = context.pushes.on("pluginWindowKey", (data) => {
    const key = pluginWindowKeyOf(data);
    const id = key ? shortcutFor(key) : null;
    if (id) commands.run(id);
  });

  // Space on a focused button would press it when the key comes up: a Space the
  // transport took is taken whole.
  let spaceTaken = false;
  const onKey = (event: KeyboardEvent) => {
    if (event.defaultPrevented) return;
    const id = shortcutFor(event);
    if (!id || (event.repeat && !id.startsWith("view.zoom"))) return;
    // A command shortcut never falls through to the web view, even when unavailable now.
    const ran = commands.run(id);
    if (ran || event.ctrlKey || event.metaKey || event.key === "F11" || event.key === " ") event.preventDefault();
    if (event.key === " ") spaceTaken = true;
  };
  const onKeyUp = (event: KeyboardEvent) => {
    if (event.key !== " " || !spaceTaken) return;
    spaceTaken = false;
    event.preventDefault();
  };
  target.addEventListener("keydown", onKey);
  target.addEventListener("keyup", onKeyUp);

  return () => {
    stopSync();
    stopMenuPush();
    stopWindowKeys();
    target.removeEventListener("keydown", onKey);
    target.removeEventListener("keyup", onKeyUp);
  };
}

/** A "pluginWindowKey" push as a key press of no element of this page; null when unreadable. */
export function pluginWindowKeyOf(data: unknown): KeyEventLike | null {
  if (!isObject(data) || typeof data.key !== "string") return null;
  return { key: data.key, ctrlKey: data.ctrlKey === true, metaKey: data.metaKey === true, altKey: data.altKey === true, shiftKey: data.shiftKey === true, target: null };
}
