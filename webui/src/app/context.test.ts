import { expect, it } from "vitest";
import { resourceRootOf } from "./context";

it.each([
  ["quillmoor://app/", "quillmoor://app/"],
  ["quillmoor://app/index.html?x=/y#z/w", "quillmoor://app/"],
  ["quillmoor://app/plugin-window.html?quillmoorSurface=midi-editor", "quillmoor://app/"],
])("the resource root of %s is %s", (href, root) => {
  expect(resourceRootOf(href)).toBe(root);
});
