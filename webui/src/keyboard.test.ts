import { describe, expect, it } from "vitest";
import { shortcutFor } from "./keyboard";

const press = (key: string, target: object | null = { tagName: "DIV" }, modifiers: Partial<Record<"ctrlKey" | "metaKey" | "altKey", boolean>> = {}) =>
  shortcutFor({ key, ctrlKey: false, metaKey: false, altKey: false, target: target as EventTarget, ...modifiers });

describe("shortcutFor", () => {
  it.each([
    [" ", "playStop"],
    ["Enter", "rewind"],
    ["Home", "rewind"],
    ["l", "toggleLoop"],
    ["M", "toggleMetronome"],
    ["x", null],
  ])("%j on the page gives %s", (key, action) => {
    expect(press(key)).toBe(action);
  });

  it.each([
    ["a text field", { tagName: "INPUT", type: "text" }],
    ["a number field", { tagName: "INPUT", type: "number" }],
    ["a text area", { tagName: "TEXTAREA" }],
    ["editable text", { tagName: "DIV", isContentEditable: true }],
  ])("stays quiet in %s", (_, target) => {
    expect(press(" ", target)).toBeNull();
    expect(press("l", target)).toBeNull();
  });

  it("leaves Space and Enter to a focused control, but not the letter shortcuts", () => {
    for (const target of [{ tagName: "BUTTON" }, { tagName: "INPUT", type: "checkbox" }, { tagName: "DIV", getAttribute: () => "switch" }]) {
      expect(press(" ", target)).toBeNull();
      expect(press("Enter", target)).toBeNull();
      expect(press("l", target)).toBe("toggleLoop");
    }
  });

  it("ignores modified keys", () => {
    expect(press("l", { tagName: "DIV" }, { ctrlKey: true })).toBeNull();
  });
});
