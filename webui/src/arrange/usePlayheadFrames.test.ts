import { expect, it } from "vitest";
import { placePlayheadElement } from "./usePlayheadFrames";

/** An element's style that counts the writes to it. */
function element(display: string, transform: string) {
  const values: Record<string, string> = { display, transform };
  const writes: string[] = [];
  const style = {} as Record<string, string>;
  for (const name of ["display", "transform"])
    Object.defineProperty(style, name, {
      get: () => values[name],
      set: (value: string) => {
        values[name] = value;
        writes.push(`${name}=${value}`);
      },
    });
  return { element: { style } as unknown as HTMLElement, values, writes };
}

it.each([
  { name: "moved: only the transform is written", display: "", transform: "translateX(10px)", x: 11, writes: ["transform=translateX(11px)"] },
  { name: "less than a pixel on: nothing is written", display: "", transform: "translateX(10px)", x: 10, writes: [] },
  { name: "out of view: hidden, the transform kept", display: "", transform: "translateX(10px)", x: 120, writes: ["display=none"] },
  { name: "back in view: shown where it is now", display: "none", transform: "translateX(10px)", x: 0, writes: ["display=", "transform=translateX(0px)"] },
  { name: "still out of view: nothing is written", display: "none", transform: "translateX(10px)", x: -4, writes: [] },
])("$name", ({ display, transform, x, writes }) => {
  const placed = element(display, transform);
  placePlayheadElement(placed.element, x, 100);
  expect(placed.writes).toEqual(writes);
});
