import { signal } from "@preact/signals";
import { describe, expect, it } from "vitest";
import { CommandRegistry } from "./commands";
import { buildMenuModel, MENUS, shortcutText } from "./menuModel";

const itemOf = (registry: CommandRegistry, id: string) => buildMenuModel(registry).flatMap((m) => m.items).find((i) => i.id === id)!;

describe("menu model", () => {
  it("has the application's menus and items in order", () => {
    expect(MENUS.map((m) => [m.label, m.items.map((i) => i.label)])).toEqual([
      ["File", ["New", "Open…", "Save", "Save As…", "Import Audio…", "Quit"]],
      ["Edit", ["Delete", "Split", "Select All"]],
      ["View", ["Mixer", "Files", "Zoom In", "Zoom Out"]],
      ["Transport", ["Play/Stop", "Loop", "Metronome"]],
      ["Settings", ["Plug-ins…"]],
      ["Help", ["Online Services…", "Check for Updates…", "Diagnostics…", "Report a Problem…", "Support Case…"]],
    ]);
    const ids = MENUS.flatMap((m) => m.items.map((i) => i.id));
    expect(new Set(ids).size).toBe(ids.length);
  });

  it("disables what nobody can run and shows checks only for switches", () => {
    const registry = new CommandRegistry();
    const on = signal(false);
    let ran = 0;
    registry.register("view.mixer", { run: () => ran++, checked: () => on.value });
    registry.register("file.save", { run: () => ran++, enabled: () => false });

    expect(itemOf(registry, "edit.split")).toMatchObject({ disabled: true });
    expect(itemOf(registry, "edit.split")).not.toHaveProperty("checked");
    expect(itemOf(registry, "file.save")).toMatchObject({ disabled: true, shortcut: "⌘S", separator: true });
    expect(itemOf(registry, "view.mixer")).toEqual({ label: "Mixer", id: "view.mixer", checked: false });
    on.value = true;
    expect(itemOf(registry, "view.mixer").checked).toBe(true);

    expect(registry.run("file.save")).toBe(false);
    expect(registry.run("edit.split")).toBe(false);
    expect(registry.run("view.mixer")).toBe(true);
    expect(ran).toBe(1);
  });

  it("follows registrations, and a stale unregistration leaves a newer command alone", () => {
    const registry = new CommandRegistry();
    const first = registry.register("edit.delete", { run: () => {} });
    expect(itemOf(registry, "edit.delete").disabled).toBeUndefined();
    const second = registry.register("edit.delete", { run: () => {} });
    first();
    expect(registry.isEnabled("edit.delete")).toBe(true);
    second();
    expect(itemOf(registry, "edit.delete").disabled).toBe(true);
  });

  it.each([
    ["⌘S", "Ctrl+S"],
    ["⇧⌘S", "Shift+Ctrl+S"],
    ["⌦", "Delete"],
    ["␣", "Space"],
    ["+", "+"],
  ])("shows the shortcut %s as %s", (glyphs, text) => {
    expect(shortcutText(glyphs)).toBe(text);
  });
});
