import { expect, it } from "vitest";
import { ColumnCache, identityOf } from "./columnCache";

it("keeps the most recently used entries and makes each only once", () => {
  const made: string[] = [];
  const cache = new ColumnCache<string>(2);
  const get = (key: string) => cache.get(key, () => (made.push(key), key.toUpperCase()));
  expect([get("a"), get("b"), get("a"), get("c"), get("a"), get("b")]).toEqual(["A", "B", "A", "C", "A", "B"]);
  // "b" was the least recently used when "c" came, so it was made again.
  expect(made).toEqual(["a", "b", "c", "b"]);
  expect(cache.size).toBe(2);
});

it("gives each object its own lasting identity", () => {
  const one = {};
  const two = {};
  expect(identityOf(one)).toBe(identityOf(one));
  expect(identityOf(one)).not.toBe(identityOf(two));
});
