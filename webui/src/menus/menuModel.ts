import type { CommandRegistry } from "./commands";

/** An item of the menu model the page sends with "app.setMenuModel". */
export interface MenuItem {
  label: string;
  id: string;
  /** The key combination shown beside the item: ⇧ ⌃ ⌥ ⌘ glyphs, then the key. */
  shortcut?: string;
  separator?: boolean;
  disabled?: boolean;
  checked?: boolean;
}

export interface Menu {
  label: string;
  items: MenuItem[];
}

interface ItemSpec {
  label: string;
  id: string;
  shortcut?: string;
  separator?: boolean;
}

/** The application's menus. Shortcuts are shown only: the keyboard module handles keys. */
export const MENUS: { label: string; items: ItemSpec[] }[] = [
  {
    label: "File",
    items: [
      { label: "New", id: "file.new", shortcut: "⌘N" },
      { label: "Open…", id: "file.open", shortcut: "⌘O" },
      { label: "Save", id: "file.save", shortcut: "⌘S", separator: true },
      { label: "Save As…", id: "file.saveAs", shortcut: "⇧⌘S" },
      { label: "Import Audio…", id: "file.importAudio", separator: true },
      { label: "Quit", id: "file.quit", separator: true },
    ],
  },
  {
    label: "Edit",
    items: [
      { label: "Delete", id: "edit.delete", shortcut: "⌦" },
      { label: "Split", id: "edit.split", shortcut: "S" },
      { label: "Select All", id: "edit.selectAll", shortcut: "⌘A", separator: true },
    ],
  },
  {
    label: "View",
    items: [
      { label: "Mixer", id: "view.mixer" },
      { label: "Files", id: "view.files" },
      { label: "Zoom In", id: "view.zoomIn", shortcut: "+", separator: true },
      { label: "Zoom Out", id: "view.zoomOut", shortcut: "-" },
    ],
  },
  {
    label: "Transport",
    items: [
      { label: "Play/Stop", id: "transport.playStop", shortcut: "␣" },
      { label: "Loop", id: "transport.loop", shortcut: "L" },
      { label: "Metronome", id: "transport.metronome", shortcut: "M" },
    ],
  },
  {
    label: "Settings",
    items: [{ label: "Plug-ins…", id: "settings.plugins" }],
  },
  {
    label: "Help",
    items: [
      { label: "Online Services…", id: "help.onlineServices" },
      { label: "Check for Updates…", id: "help.checkForUpdates" },
      { label: "Diagnostics…", id: "help.diagnostics", separator: true },
      { label: "Report a Problem…", id: "help.reportProblem" },
      { label: "Support Case…", id: "help.supportCase" },
    ],
  },
];

/** The menu model as the commands stand now: an item nobody can run is disabled, and an
    item that switches something shows whether it is on. Reads the commands' signals, so a
    computed model follows every change. */
export function buildMenuModel(commands: CommandRegistry): Menu[] {
  void commands.revision.value;
  return MENUS.map((menu) => ({
    label: menu.label,
    items: menu.items.map((spec) => {
      const item: MenuItem = { label: spec.label, id: spec.id };
      if (spec.shortcut) item.shortcut = spec.shortcut;
      if (spec.separator) item.separator = true;
      if (!commands.isEnabled(spec.id)) item.disabled = true;
      const checked = commands.isChecked(spec.id);
      if (checked !== undefined) item.checked = checked;
      return item;
    }),
  }));
}

/** The shortcut as this desktop writes it: "⇧⌘S" is "Shift+Ctrl+S". */
export function shortcutText(shortcut: string): string {
  const names: Record<string, string> = { "⇧": "Shift", "⌃": "Ctrl", "⌥": "Alt", "⌘": "Ctrl", "⌦": "Delete", "␣": "Space" };
  const parts: string[] = [];
  for (const glyph of shortcut) parts.push(names[glyph] ?? glyph);
  return parts.join("+");
}
