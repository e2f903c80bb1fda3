import { describe, expect, it } from "vitest";
import { ColumnCache, identityOf } from "./columnCache";

describe("the column cache", () => {
  /** A cache of strings that cost their length, and the keys it had to make. */
  function lengths(budget: number) {
    const made: string[] = [];
    const cache = new ColumnCache<string>(budget, (value) => value.length);
    const get = (key: string) => cache.get(key, () => (made.push(key), key.toUpperCase()));
    return { cache, made, get };
  }

  it("keeps the most recently used entries and makes each only once", () => {
    const { cache, made, get } = lengths(2);
    expect([get("a"), get("b"), get("a"), get("c"), get("a"), get("b")]).toEqual(["A", "B", "A", "C", "A", "B"]);
    // "b" was the least recently used when "c" came, so it was made again.
    expect(made).toEqual(["a", "b", "c", "b"]);
    expect(cache.size).toBe(2);
  });

  it("is bounded by what its entries cost, not by how many there are", () => {
    const { cache, made, get } = lengths(10);
    // Many small entries fit where a count bound would already drop them.
    const small = Array.from({ length: 10 }, (_, i) => String(i));
    small.forEach(get);
    small.forEach(get);
    expect(made).toEqual(small);
    expect([cache.size, cache.cost]).toEqual([10, 10]);

    // A large one pushes out as many of the oldest as its cost needs.
    get("wide");
    expect([cache.size, cache.cost]).toEqual([7, 10]);
    get("6");
    get("0");
    expect(made.slice(10)).toEqual(["wide", "0"]);
  });

  it("hands out an entry over the whole budget without keeping it or dropping others", () => {
    const { cache, made, get } = lengths(4);
    get("ab");
    expect(get("much too wide")).toBe("MUCH TOO WIDE");
    get("much too wide");
    get("ab");
    expect(made).toEqual(["ab", "much too wide", "much too wide"]);
    expect([cache.size, cache.cost]).toEqual([1, 2]);
  });
});

it("gives each object its own lasting identity", () => {
  const one = {};
  const two = {};
  expect(identityOf(one)).toBe(identityOf(one));
  expect(identityOf(one)).not.toBe(identityOf(two));
});
