/** True while the keyboard belongs to a text field: shortcuts stay out of the way. */
export function isTextEntry(target: EventTarget | null): boolean {
  const element = target as { tagName?: string; isContentEditable?: boolean; type?: string } | null;
  if (!element || typeof element.tagName !== "string") return false;
  if (element.isContentEditable) return true;
  const tag = element.tagName.toUpperCase();
  if (tag === "TEXTAREA" || tag === "SELECT") return true;
  if (tag !== "INPUT") return false;
  const type = (element.type ?? "text").toLowerCase();
  return !["button", "checkbox", "radio", "range", "submit", "reset", "color", "file", "image"].includes(type);
}

function isPressable(target: EventTarget | null): boolean {
  const element = target as { tagName?: string; getAttribute?: (name: string) => string | null } | null;
  if (!element || typeof element.tagName !== "string") return false;
  const tag = element.tagName.toUpperCase();
  const role = element.getAttribute?.("role") ?? "";
  return tag === "BUTTON" || tag === "A" || tag === "INPUT" || tag === "SUMMARY" || ["button", "checkbox", "switch", "menuitem", "menuitemcheckbox", "link"].includes(role);
}

/** Keys typed into a dialog or an open menu belong to it. */
function isInModalDialog(target: EventTarget | null): boolean {
  const element = target as { closest?: (selector: string) => unknown } | null;
  return typeof element?.closest === "function" && element.closest('[aria-modal="true"]') !== null;
}

function isInMenu(target: EventTarget | null): boolean {
  const element = target as { closest?: (selector: string) => unknown } | null;
  return typeof element?.closest === "function" && element.closest('[role="menu"]') !== null;
}

/** A slider (a range input or a knob) takes the arrow, +/- and Home/End keys itself. */
function isSlider(target: EventTarget | null): boolean {
  const element = target as { tagName?: string; type?: string; getAttribute?: (name: string) => string | null } | null;
  if (element?.getAttribute?.("role") === "slider") return true;
  return element?.tagName?.toUpperCase() === "INPUT" && (element.type ?? "").toLowerCase() === "range";
}

export interface KeyEventLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey?: boolean;
  target: EventTarget | null;
}

/** The command (as the menus name it) a key press asks for, or null. Space plays and
    stops wherever the keys are not a text field's, a menu's or a dialog's, even on a
    focused button (a clicked button keeps no hold on Space); Enter presses the focused
    control. */
export function shortcutFor(event: KeyEventLike): string | null {
  if (event.altKey || isTextEntry(event.target) || isInModalDialog(event.target) || isInMenu(event.target)) return null;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  // "+" and "-" zoom with and without ctrl ("=" is "+" without shift).
  const zoom = key === "+" || key === "=" ? "view.zoomIn" : key === "-" ? "view.zoomOut" : null;

  if (event.ctrlKey || event.metaKey) {
    switch (key) {
      case "s":
        return event.shiftKey ? "file.saveAs" : "file.save";
      case "o":
        return "file.open";
      case "n":
        return "file.new";
      case "a":
        return "edit.selectAll";
      case "z":
        return event.shiftKey ? "edit.redo" : "edit.undo";
      case "y":
        return "edit.redo";
      case "x":
        return "edit.cut";
      case "c":
        return "edit.copy";
      case "v":
        return "edit.paste";
      case "d":
        return "edit.duplicate";
      case ",":
        return "edit.preferences";
      default:
        return zoom;
    }
  }

  if (key === "F11") return "view.fullScreen";
  if (key === "ContextMenu" || (key === "F10" && event.shiftKey)) return "edit.contextMenu";
  if (key === "Enter" && isPressable(event.target)) return null;
  if (zoom) return isSlider(event.target) ? null : zoom;
  switch (key) {
    case " ":
      return "transport.playStop";
    case "Enter":
      return "transport.rewind";
    case "Home":
      return isSlider(event.target) ? null : "transport.rewind";
    case "Escape":
      return "edit.deselect";
    case "l":
      return "transport.loop";
    case "r":
      return "transport.record";
    case "m":
      return "transport.metronome";
    case "s":
      return "edit.split";
    case "Delete":
    case "Backspace":
      return "edit.delete";
    default:
      return null;
  }
}
