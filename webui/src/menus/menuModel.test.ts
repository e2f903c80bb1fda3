import { signal } from "@preact/signals";
import { describe, expect, it } from "vitest";
import { CommandRegistry } from "./commands";
import { buildMenuModel, MENUS, shortcutText } from "./menuModel";

const itemOf = (registry: CommandRegistry, id: string) => buildMenuModel(registry).flatMap((m) => m.items).find((i) => i.id === id)!;

describe("menu model", () => {
  it("has the application's menus and items in order", () => {
    expect(MENUS.map((m) => [m.label, m.items.map((i) => i.label)])).toEqual([
      ["File", ["New", "Open…", "Save", "Save As…", "Import Audio…", "Import MIDI File…", "Bounce…", "Session Settings…", "Quit"]],
      ["Edit", ["Undo", "Redo", "Cut", "Copy", "Paste", "Duplicate", "Delete", "Delete Track", "Split", "Select All", "Open in MIDI Editor", "Preferences…"]],
      ["View", ["Mixer", "Plug-ins…", "Markers", "Files", "On-Screen Keyboard", "Automation Window", "Full Screen", "Maximise", "Zoom In", "Zoom Out", "Loudness and Spectrum…", "Sample Content…", "Vocal Sample Capture…"]],
      ["Insert", ["New MIDI Region"]],
      ["Transport", ["Play/Stop", "Record", "Capture Played MIDI", "Loop", "Clear Loop Range", "Metronome", "Suspend Automation", "Add Marker"]],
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

  it("takes an item's text from its command when the command names it", () => {
    const registry = new CommandRegistry();
    const label = signal("Undo");
    registry.register("edit.undo", { run: () => {}, label: () => label.value });
    label.value = "Undo “Move region”";
    expect(itemOf(registry, "edit.undo").label).toBe("Undo “Move region”");
    expect(itemOf(registry, "edit.redo").label).toBe("Redo");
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
    ["⇧⌘S", "Ctrl+Shift+S"],
    ["⌦", "Delete"],
    ["␣", "Space"],
    ["+", "+"],
    ["⇧⌘Z", "Ctrl+Shift+Z"],
    ["⌘,", "Ctrl+,"],
    ["F11", "F11"],
  ])("shows the shortcut %s as %s", (glyphs, text) => {
    expect(shortcutText(glyphs)).toBe(text);
  });
});
