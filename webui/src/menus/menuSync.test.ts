import { signal } from "@preact/signals";
import { describe, expect, it } from "vitest";
import type { AppContext } from "../app/context";
import { PushDispatcher } from "../bridge/pushes";
import { apiOverUntypedCall } from "../bridge/untypedCall";
import { CommandRegistry } from "./commands";
import { installMenusAndKeys } from "./menuSync";

function rig() {
  const sent: { method: string; params: any }[] = [];
  const pushes = new PushDispatcher(async (data) => data, () => {});
  const commands = new CommandRegistry();
  const context = {
    api: apiOverUntypedCall(async (method: string, params: unknown) => void sent.push({ method, params })),
    pushes,
    commands,
    connected: true,
  } as unknown as AppContext;
  const keys = new EventTarget();
  const stop = installMenusAndKeys(context, keys as unknown as Window);
  const press = (key: string, modifiers: Record<string, unknown> = {}, target: object = { tagName: "DIV" }) => {
    const event = Object.assign(new Event("keydown", { cancelable: true }), { key, ctrlKey: false, metaKey: false, altKey: false, repeat: false, ...modifiers });
    Object.defineProperty(event, "target", { value: target });
    keys.dispatchEvent(event);
    return event.defaultPrevented;
  };
  const models = () => sent.filter((r) => r.method === "app.setMenuModel").map((r) => r.params.menus);
  return { context, commands, pushes, press, models, stop };
}

describe("menus and keys", () => {
  it("sends the menu model when it changes, and only then", () => {
    const { commands, models } = rig();
    const mixerShown = signal(false);
    expect(models()).toHaveLength(1);

    commands.register("view.mixer", { run: () => {}, checked: () => mixerShown.value });
    expect(models()).toHaveLength(2);
    mixerShown.value = true;
    expect(models()).toHaveLength(3);
    const view = models()[2].find((m: { label: string }) => m.label === "View");
    expect(view.items[0]).toEqual({ label: "Mixer", id: "view.mixer", checked: true });

    commands.register("view.mixer", { run: () => {}, checked: () => mixerShown.value });
    expect(models()).toHaveLength(3);
  });

  it("performs the items chosen in the native menus", async () => {
    const { commands, pushes } = rig();
    const ran: string[] = [];
    commands.register("transport.loop", { run: () => ran.push("loop") });
    await pushes.deliver({ event: "nativeMenuCommand", data: { id: "transport.loop" } });
    await pushes.deliver({ event: "nativeMenuCommand", data: { id: "app.about" } });
    await pushes.deliver({ event: "nativeMenuCommand", data: { id: 5 } });
    expect(ran).toEqual(["loop"]);
  });

  it("turns shortcuts into commands, and keeps ctrl shortcuts from the web view even when unavailable", () => {
    const { commands, press } = rig();
    const ran: string[] = [];
    commands.register("file.save", { run: () => ran.push("save") });
    commands.register("file.open", { run: () => ran.push("open"), enabled: () => false });
    commands.register("edit.split", { run: () => ran.push("split") });

    expect(press("s", { ctrlKey: true })).toBe(true);
    expect(press("o", { ctrlKey: true })).toBe(true);
    expect(press("s")).toBe(true);
    expect(press("s", {}, { tagName: "INPUT", type: "text" })).toBe(false);
    expect(press("s", { repeat: true })).toBe(false);
    expect(press("l")).toBe(false);
    expect(ran).toEqual(["save", "split"]);
  });
});
