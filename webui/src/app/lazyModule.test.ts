import { expect, it } from "vitest";
import { lazyModule } from "./lazyModule";

it("imports once however often it is asked, and holds the module when the import is done", async () => {
  let imports = 0;
  const lazy = lazyModule(async () => ({ imported: ++imports }));
  expect(lazy.value.value).toBeNull();

  const [first, second] = await Promise.all([lazy.load(), lazy.load()]);
  expect(first).toBe(second);
  expect(await lazy.load()).toBe(first);
  expect(lazy.value.value).toBe(first);
  expect(imports).toBe(1);
});

it("tries a failed import again on the next load and stays empty until one succeeds", async () => {
  let attempts = 0;
  const lazy = lazyModule(async () => {
    if (++attempts === 1) throw new Error("chunk not served");
    return { attempt: attempts };
  });

  await expect(lazy.load()).rejects.toThrow("chunk not served");
  expect(lazy.value.value).toBeNull();
  expect(await lazy.load()).toEqual({ attempt: 2 });
  expect(lazy.value.value).toEqual({ attempt: 2 });
});
