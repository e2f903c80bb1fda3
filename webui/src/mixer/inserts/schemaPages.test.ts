import { describe, expect, it } from "vitest";
import { emptySchemaView, loadedParameters, missingPages, withPage } from "./schemaPages";

const page = (offset: number, revision: string, count: number, total = 250, insertId = "ins-1") => ({
  insertId,
  schemaRevision: revision,
  total,
  offset,
  limit: 100,
  parameters: Array.from({ length: count }, (_, i) => ({ id: String(offset + i), index: offset + i, name: `P${offset + i}`, kind: "continuous", currentValue: 0.5, min: 0, max: 1 })),
});

describe("parameter schema pages", () => {
  it("asks for the first page, then the pages the visible rows need", () => {
    let view = emptySchemaView("ins-1");
    expect(missingPages(view, 0, 30)).toEqual([0]);
    view = withPage(view, page(0, "r1", 100));
    expect(missingPages(view, 0, 30)).toEqual([]);
    expect(missingPages(view, 90, 210)).toEqual([100, 200]);
    expect(missingPages(view, 240, 400)).toEqual([200]);
    view = withPage(view, page(200, "r1", 50));
    expect(loadedParameters(view).map((p) => p.id).slice(98, 102)).toEqual(["98", "99", "200", "201"]);
  });

  it("drops what it read when the revision changes, and ignores pages of another insert", () => {
    let view = withPage(withPage(emptySchemaView("ins-1"), page(0, "r1", 100)), page(100, "r1", 100));
    view = withPage(view, page(0, "r2", 100));
    expect([...view.pages.keys()]).toEqual([0]);
    expect(view.revision).toBe("r2");
    expect(withPage(view, page(100, "r2", 100, 250, "ins-2"))).toBe(view);
  });
});
