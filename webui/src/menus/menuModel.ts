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

/** The application's menus. Shortcuts are shown only: the keyboard module handles keys.
    A command may name its item itself (Undo “Move region”). */
export const MENUS: { label: string; items: ItemSpec[] }[] = [
  {
    label: "File",
    items: [
      { label: "New", id: "file.new", shortcut: "⌘N" },
      { label: "Open…", id: "file.open", shortcut: "⌘O" },
      { label: "Save", id: "file.save", shortcut: "⌘S", separator: true },
      { label: "Save As…", id: "file.saveAs", shortcut: "⇧⌘S" },
      { label: "Import Audio…", id: "file.importAudio", separator: true },
      { label: "Import MIDI File…", id: "file.importMidi" },
      { label: "Bounce…", id: "file.bounce" },
      { label: "Session Settings…", id: "file.sessionSettings", separator: true },
      { label: "Quit", id: "file.quit", separator: true },
    ],
  },
  {
    label: "Edit",
    items: [
      { label: "Undo", id: "edit.undo", shortcut: "⌘Z" },
      { label: "Redo", id: "edit.redo", shortcut: "⇧⌘Z" },
      { label: "Cut", id: "edit.cut", shortcut: "⌘X", separator: true },
      { label: "Copy", id: "edit.copy", shortcut: "⌘C" },
      { label: "Paste", id: "edit.paste", shortcut: "⌘V" },
      { label: "Duplicate", id: "edit.duplicate", shortcut: "⌘D" },
      { label: "Delete", id: "edit.delete", shortcut: "⌦", separator: true },
      { label: "Delete Track", id: "edit.deleteTrack" },
      { label: "Split", id: "edit.split", shortcut: "S" },
      { label: "Select All", id: "edit.selectAll", shortcut: "⌘A", separator: true },
      { label: "Open in MIDI Editor", id: "edit.openInMidiEditor", separator: true },
      { label: "Preferences…", id: "edit.preferences", shortcut: "⌘,", separator: true },
    ],
  },
  {
    label: "View",
    items: [
      { label: "Mixer", id: "view.mixer" },
      { label: "Plug-ins…", id: "view.plugins" },
      { label: "Markers", id: "view.markers" },
      { label: "Files", id: "view.files" },
      { label: "On-Screen Keyboard", id: "view.onScreenKeyboard" },
      { label: "Automation Window", id: "view.automationWindow" },
      { label: "Full Screen", id: "view.fullScreen", shortcut: "F11", separator: true },
      { label: "Maximise", id: "view.maximise" },
      { label: "Zoom In", id: "view.zoomIn", shortcut: "+", separator: true },
      { label: "Zoom Out", id: "view.zoomOut", shortcut: "-" },
      { label: "Loudness and Spectrum…", id: "view.loudness", separator: true },
      { label: "Sample Content…", id: "view.sampleContent" },
      { label: "Vocal Sample Capture…", id: "view.vocalCapture" },
    ],
  },
  {
    label: "Insert",
    items: [{ label: "New MIDI Region", id: "insert.newMidiRegion" }],
  },
  {
    label: "Transport",
    items: [
      { label: "Play/Stop", id: "transport.playStop", shortcut: "␣" },
      { label: "Record", id: "transport.record", shortcut: "R" },
      { label: "Capture Played MIDI", id: "transport.capturePlayedMidi" },
      { label: "Loop", id: "transport.loop", shortcut: "L" },
      { label: "Clear Loop Range", id: "transport.clearLoopRange" },
      { label: "Metronome", id: "transport.metronome", shortcut: "M", separator: true },
      { label: "Suspend Automation", id: "transport.suspendAutomation" },
      { label: "Add Marker", id: "transport.addMarker", separator: true },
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
      const item: MenuItem = { label: commands.labelOf(spec.id) ?? spec.label, id: spec.id };
      if (spec.shortcut) item.shortcut = spec.shortcut;
      if (spec.separator) item.separator = true;
      if (!commands.isEnabled(spec.id)) item.disabled = true;
      const checked = commands.isChecked(spec.id);
      if (checked !== undefined) item.checked = checked;
      return item;
    }),
  }));
}

/** The shortcut as this desktop writes it: "⇧⌘S" is "Ctrl+Shift+S", "F11" stays "F11".
    Modifier glyphs come first, in any order; the text names them Ctrl, Alt, Shift, then the key. */
export function shortcutText(shortcut: string): string {
  const modifiers: Record<string, string> = { "⇧": "Shift", "⌃": "Ctrl", "⌥": "Alt", "⌘": "Ctrl" };
  const order = ["Ctrl", "Alt", "Shift"];
  const keys: Record<string, string> = { "⌦": "Delete", "␣": "Space" };
  const held = new Set<string>();
  let rest = shortcut;
  while (rest.length > 1 && modifiers[rest[0]]) {
    held.add(modifiers[rest[0]]);
    rest = rest.slice(1);
  }
  return [...order.filter((name) => held.has(name)), keys[rest] ?? rest].join("+");
}
