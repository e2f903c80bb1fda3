import { describe, expect, it } from "vitest";
import { KeyEventLike, shortcutFor } from "./keyboard";

type Modifiers = Partial<Pick<KeyEventLike, "ctrlKey" | "metaKey" | "altKey" | "shiftKey">>;
const press = (key: string, target: object | null = { tagName: "DIV" }, modifiers: Modifiers = {}) =>
  shortcutFor({ key, ctrlKey: false, metaKey: false, altKey: false, target: target as EventTarget, ...modifiers });

const ctrl = { ctrlKey: true };

describe("shortcutFor", () => {
  it.each<[string, Modifiers, string | null]>([
    [" ", {}, "transport.playStop"],
    ["Enter", {}, "transport.rewind"],
    ["Home", {}, "transport.rewind"],
    ["l", {}, "transport.loop"],
    ["L", { shiftKey: true }, "transport.loop"],
    ["M", {}, "transport.metronome"],
    ["r", {}, "transport.record"],
    ["s", {}, "edit.split"],
    ["Delete", {}, "edit.delete"],
    ["Backspace", {}, "edit.delete"],
    ["+", { shiftKey: true }, "view.zoomIn"],
    ["=", {}, "view.zoomIn"],
    ["-", {}, "view.zoomOut"],
    ["s", ctrl, "file.save"],
    ["S", { ctrlKey: true, shiftKey: true }, "file.saveAs"],
    ["o", { metaKey: true }, "file.open"],
    ["n", ctrl, "file.new"],
    ["a", ctrl, "edit.selectAll"],
    ["=", ctrl, "view.zoomIn"],
    ["-", ctrl, "view.zoomOut"],
    ["z", ctrl, "edit.undo"],
    ["Z", { ctrlKey: true, shiftKey: true }, "edit.redo"],
    ["y", ctrl, "edit.redo"],
    ["x", ctrl, "edit.cut"],
    ["c", ctrl, "edit.copy"],
    ["v", ctrl, "edit.paste"],
    ["d", ctrl, "edit.duplicate"],
    [",", ctrl, "edit.preferences"],
    ["F11", {}, "view.fullScreen"],
    ["F10", { shiftKey: true }, "edit.contextMenu"],
    ["ContextMenu", {}, "edit.contextMenu"],
    ["Escape", {}, "edit.deselect"],
    ["l", ctrl, null],
    ["s", { altKey: true }, null],
    ["x", {}, null],
  ])("%j with %j gives %s", (key, modifiers, command) => {
    expect(press(key, { tagName: "DIV" }, modifiers)).toBe(command);
  });

  it.each([
    ["a text field", { tagName: "INPUT", type: "text" }],
    ["a number field", { tagName: "INPUT", type: "number" }],
    ["a text area", { tagName: "TEXTAREA" }],
    ["a menu list", { tagName: "SELECT" }],
    ["editable text", { tagName: "DIV", isContentEditable: true }],
    ["a dialog", { tagName: "BUTTON", closest: (selector: string) => (selector === '[aria-modal="true"]' ? {} : null) }],
  ])("stays quiet in %s, with or without ctrl", (_, target) => {
    for (const [key, modifiers] of [[" ", {}], ["l", {}], ["Delete", {}], ["s", ctrl], ["o", ctrl]] as const)
      expect(press(key, target, modifiers)).toBeNull();
  });

  it("plays on Space with a control focused (a clicked button keeps no hold on it), and leaves Enter to the control", () => {
    for (const target of [{ tagName: "BUTTON" }, { tagName: "INPUT", type: "checkbox" }, { tagName: "DIV", getAttribute: () => "switch" }]) {
      expect(press(" ", target)).toBe("transport.playStop");
      expect(press("Enter", target)).toBeNull();
      expect(press("l", target)).toBe("transport.loop");
    }
  });

  it("leaves an open menu its own keys", () => {
    const item = { tagName: "BUTTON", getAttribute: () => "menuitem", closest: (selector: string) => (selector === '[role="menu"]' ? {} : null) };
    for (const key of [" ", "Enter", "Escape", "l", "Delete"]) expect(press(key, item)).toBeNull();
    expect(press("z", item, ctrl)).toBeNull();
  });

  it("leaves +, - and Home to a focused fader or knob", () => {
    for (const slider of [{ tagName: "INPUT", type: "range" }, { tagName: "DIV", getAttribute: (name: string) => (name === "role" ? "slider" : null) }]) {
      expect(press("+", slider)).toBeNull();
      expect(press("-", slider)).toBeNull();
      expect(press("Home", slider)).toBeNull();
      expect(press("m", slider)).toBe("transport.metronome");
    }
    expect(press("Home", { tagName: "DIV" })).toBe("transport.rewind");
  });
});
