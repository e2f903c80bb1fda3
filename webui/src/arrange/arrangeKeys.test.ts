import { expect, it } from "vitest";
import { arrangeShortcutFor } from "./arrangeKeys";

const key = (key: string, extra: Partial<{ ctrlKey: boolean; altKey: boolean; shiftKey: boolean; target: unknown }> = {}) => ({
  key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, target: null as EventTarget | null, ...extra,
}) as Parameters<typeof arrangeShortcutFor>[0];

it.each([
  { name: "S splits", event: key("s"), action: "split" },
  { name: "Delete removes", event: key("Delete"), action: "delete" },
  { name: "Backspace removes", event: key("Backspace"), action: "delete" },
  { name: "+ zooms in", event: key("+"), action: "zoomIn" },
  { name: "= (unshifted +) zooms in", event: key("="), action: "zoomIn" },
  { name: "- zooms out", event: key("-"), action: "zoomOut" },
  { name: "ctrl+A selects all", event: key("a", { ctrlKey: true }), action: "selectAll" },
  { name: "ctrl+S is not a split", event: key("s", { ctrlKey: true }), action: null },
  { name: "alt+S is left alone", event: key("s", { altKey: true }), action: null },
  { name: "nothing while typing a name", event: key("s", { target: { tagName: "INPUT", type: "text" } }), action: null },
  { name: "Delete in a number field edits it", event: key("Delete", { target: { tagName: "INPUT", type: "number" } }), action: null },
])("$name", ({ event, action }) => {
  expect(arrangeShortcutFor(event)).toBe(action);
});
