import { expect, it } from "vitest";
import { shortcutFor } from "../keyboard";
import { pluginWindowKeyOf } from "./menuSync";

it("a key from a plug-in window reaches the main page's shortcuts", () => {
  const space = pluginWindowKeyOf({ key: " ", code: "Space", metaKey: false, ctrlKey: false, shiftKey: false, altKey: false });
  expect(space && shortcutFor(space)).toBe(shortcutFor({ key: " ", ctrlKey: false, metaKey: false, altKey: false, target: null }));
  expect(space && shortcutFor(space)).not.toBeNull();
  expect(pluginWindowKeyOf({ code: "Space" })).toBeNull();
  expect(pluginWindowKeyOf(null)).toBeNull();
});
