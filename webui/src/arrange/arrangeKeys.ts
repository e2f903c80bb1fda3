import { isTextEntry } from "../keyboard";
import type { ArrangeCommand } from "./arrangeCommands";

export type ArrangeShortcut = Exclude<ArrangeCommand, "importAudio">;

/** The arrange view's shortcut a key press asks for, or null. Shortcuts never fire while
    a text field has the keyboard. */
export function arrangeShortcutFor(event: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean; target: EventTarget | null }): ArrangeShortcut | null {
  if (event.altKey || isTextEntry(event.target)) return null;
  const command = event.ctrlKey || event.metaKey;
  if (command) return event.key === "a" || event.key === "A" ? "selectAll" : null;
  switch (event.key) {
    case "s":
    case "S":
      return "split";
    case "Delete":
    case "Backspace":
      return "delete";
    case "+":
    case "=":
      return "zoomIn";
    case "-":
    case "_":
      return "zoomOut";
    default:
      return null;
  }
}
