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
  return tag === "BUTTON" || tag === "A" || tag === "INPUT" || tag === "SUMMARY" || ["button", "checkbox", "switch", "menuitem", "link"].includes(role);
}

export type ShortcutAction = "playStop" | "rewind" | "toggleLoop" | "toggleMetronome";

/** The transport shortcut a key press asks for, or null. */
export function shortcutFor(event: {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  target: EventTarget | null;
}): ShortcutAction | null {
  if (event.ctrlKey || event.metaKey || event.altKey || isTextEntry(event.target)) return null;
  // Space and Enter on a focused control press that control.
  if ((event.key === " " || event.key === "Enter") && isPressable(event.target)) return null;
  switch (event.key) {
    case " ":
      return "playStop";
    case "Enter":
    case "Home":
      return "rewind";
    case "l":
    case "L":
      return "toggleLoop";
    case "m":
    case "M":
      return "toggleMetronome";
    default:
      return null;
  }
}
