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

/** Keys typed into a dialog belong to the dialog. */
function isInModalDialog(target: EventTarget | null): boolean {
  const element = target as { closest?: (selector: string) => unknown } | null;
  return typeof element?.closest === "function" && element.closest('[aria-modal="true"]') !== null;
}

/** A slider takes the arrow and +/- keys itself. */
function isSlider(target: EventTarget | null): boolean {
  const element = target as { tagName?: string; type?: string } | null;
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

/** The command (as the menus name it) a key press asks for, or null. */
export function shortcutFor(event: KeyEventLike): string | null {
  if (event.altKey || isTextEntry(event.target) || isInModalDialog(event.target)) return null;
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
      default:
        return zoom;
    }
  }

  // Space and Enter on a focused control press that control.
  if ((key === " " || key === "Enter") && isPressable(event.target)) return null;
  if (zoom) return isSlider(event.target) ? null : zoom;
  switch (key) {
    case " ":
      return "transport.playStop";
    case "Enter":
    case "Home":
      return "transport.rewind";
    case "l":
      return "transport.loop";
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
