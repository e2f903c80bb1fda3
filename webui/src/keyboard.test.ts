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
    ["l", ctrl, null],
    ["z", ctrl, null],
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

  it("leaves Space and Enter to a focused control, but not the letter shortcuts", () => {
    for (const target of [{ tagName: "BUTTON" }, { tagName: "INPUT", type: "checkbox" }, { tagName: "DIV", getAttribute: () => "menuitem" }]) {
      expect(press(" ", target)).toBeNull();
      expect(press("Enter", target)).toBeNull();
      expect(press("l", target)).toBe("transport.loop");
    }
  });

  it("leaves + and - to a focused fader", () => {
    const fader = { tagName: "INPUT", type: "range" };
    expect(press("+", fader)).toBeNull();
    expect(press("-", fader)).toBeNull();
    expect(press("m", fader)).toBe("transport.metronome");
  });
});
