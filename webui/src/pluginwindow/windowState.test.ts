import { describe, expect, it } from "vitest";
import { forwardedKeyOf, parseWindowState, statusWords, surfaceOf } from "./windowState";

describe("the side window's surface", () => {
  it.each([
    ["?quillmoorSurface=builtin-plugin&insertId=ins-1", { surface: "builtin-plugin", insertId: "ins-1", trackId: "", tool: "" }],
    ["?quillmoorSurface=external-plugin-chrome&insertId=a%20b", { surface: "external-plugin-chrome", insertId: "a b", trackId: "", tool: "" }],
    ["?quillmoorSurface=midi-tool&tool=eventList&trackId=1001", { surface: "midi-tool", insertId: "", trackId: "1001", tool: "eventList" }],
    ["", { surface: "", insertId: "", trackId: "", tool: "" }],
  ])("%s", (search, expected) => expect(surfaceOf(search)).toEqual(expected));
});

describe("the window's state", () => {
  it("is taken only for this window's insert and a known status", () => {
    expect(parseWindowState({ insertId: "a", status: "error", message: "No." }, "a")).toEqual({ status: "error", message: "No." });
    expect(parseWindowState({ insertId: "a", status: "ready" }, "a")).toEqual({ status: "ready", message: "" });
    expect(parseWindowState({ insertId: "b", status: "ready" }, "a")).toBeNull();
    expect(parseWindowState({ insertId: "a", status: "gone" }, "a")).toBeNull();
    expect(parseWindowState("ready", "a")).toBeNull();
  });

  it.each([
    [{ status: "loading", message: "" }, "Opening ZamComp…"],
    [{ status: "error", message: "The plugin editor could not be opened." }, "The plugin editor could not be opened."],
    [{ status: "editorCrashed", message: "QM Test Effect" }, "The editor of QM Test Effect closed Quillmoor Pro while opening last time."],
    [{ status: "ready", message: "" }, ""],
  ] as const)("%o reads %s", (state, words) => expect(statusWords(state, "ZamComp")).toBe(words));
});

describe("keys passed on to the main page", () => {
  const press = (key: string, tagName = "BODY", extra: Partial<KeyboardEvent> = {}) =>
    ({ key, code: "", metaKey: false, ctrlKey: false, shiftKey: false, altKey: false, target: { tagName } as unknown as EventTarget, ...extra }) as KeyboardEvent;

  it("leaves fields their typing and buttons their Space and Enter", () => {
    expect(forwardedKeyOf(press("a", "INPUT"))).toBeNull();
    expect(forwardedKeyOf(press(" ", "SELECT"))).toBeNull();
    expect(forwardedKeyOf(press(" ", "BUTTON"))).toBeNull();
    expect(forwardedKeyOf(press("Shift"))).toBeNull();
    expect(forwardedKeyOf(press("Tab"))).toBeNull();
  });

  it("passes the rest on as the key object", () => {
    expect(forwardedKeyOf(press(" ", "BODY", { code: "Space" } as Partial<KeyboardEvent>))).toEqual({
      key: " ", code: "Space", metaKey: false, ctrlKey: false, shiftKey: false, altKey: false,
    });
    expect(forwardedKeyOf(press("s", "BUTTON", { ctrlKey: true } as Partial<KeyboardEvent>))?.ctrlKey).toBe(true);
  });
});
