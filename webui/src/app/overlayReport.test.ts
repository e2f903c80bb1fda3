import { expect, it } from "vitest";
import { collectOverlays, installOverlayReport } from "./overlayReport";

interface Fake {
  id: string;
  attrs: Record<string, string>;
  box: { left: number; top: number; width: number; height: number };
  children: Fake[];
}

const element = (attrs: Record<string, string>, box: Fake["box"], children: Fake[] = [], id = ""): Fake => ({ id, attrs, box, children });

/** A document of fake elements; querySelectorAll answers every one of them. */
function pageOf(elements: Fake[]) {
  const all: Fake[] = [];
  const walk = (list: Fake[]) => list.forEach((e) => (all.push(e), walk(e.children)));
  walk(elements);
  const wrap = (e: Fake): unknown => ({
    id: e.id,
    getAttribute: (name: string) => e.attrs[name] ?? null,
    getBoundingClientRect: () => e.box,
    contains: (other: { __fake: Fake }) => {
      const inside = (x: Fake): boolean => x === other.__fake || x.children.some(inside);
      return inside(e);
    },
    __fake: e,
  });
  const wrapped = new Map(all.map((e) => [e, wrap(e)]));
  return { querySelectorAll: () => all.map((e) => wrapped.get(e)) } as unknown as ParentNode;
}

it("reports outermost visible overlays with stable ids, and modal dialogs", () => {
  const viewport = { width: 1200, height: 800 };
  const page = pageOf([
    element({ role: "menu", "aria-label": "File" }, { left: 10.5, top: 30, width: 200.2, height: 300 }),
    element({ role: "dialog", "aria-modal": "true", "aria-label": "Add plug-in" }, { left: 300, top: 100, width: 500, height: 400 }, [
      element({ role: "listbox" }, { left: 320, top: 120, width: 100, height: 100 }),
    ]),
    element({ role: "menu" }, { left: 0, top: 0, width: 0, height: 0 }), // closed: not drawn
    element({ role: "menu", "aria-label": "File" }, { left: 10, top: 340, width: 50, height: 50 }),
  ]);
  expect(collectOverlays(page, viewport)).toEqual({
    viewport,
    rects: [
      { id: "menu:File", x: 10, y: 30, width: 201, height: 300 },
      { id: "dialog:Add plug-in", x: 300, y: 100, width: 500, height: 400 },
      { id: "menu:File#1", x: 10, y: 340, width: 50, height: 50 },
    ],
    modal: true,
  });
  expect(collectOverlays(pageOf([]), viewport)).toEqual({ viewport, rects: [], modal: false });
});

/** A document whose overlays the test sets, a mutation observer it triggers, frames that
    never come (a stalled compositor) and timers it runs by hand. */
function stalledPage() {
  let overlays: Fake[] = [];
  let mutated: () => void = () => {};
  const timers = new Map<number, () => void>();
  let nextTimer = 1;
  const doc = {
    querySelectorAll: () => (pageOf(overlays) as unknown as { querySelectorAll: () => unknown[] }).querySelectorAll(),
    body: {},
    defaultView: { innerWidth: 1200, innerHeight: 800, addEventListener: () => {}, removeEventListener: () => {} },
  } as unknown as Document;
  const timing = {
    requestFrame: () => 1,
    cancelFrame: () => {},
    setTimer: (run: () => void) => (timers.set(nextTimer, run), nextTimer++),
    clearTimer: (handle: number) => void timers.delete(handle),
  };
  class FakeObserver {
    constructor(callback: () => void) {
      mutated = callback;
    }
    observe() {}
    disconnect() {}
  }
  (globalThis as { MutationObserver?: unknown }).MutationObserver = FakeObserver;
  const runTimers = () => {
    const due = [...timers.entries()];
    timers.clear();
    due.forEach(([, run]) => run());
  };
  const show = (list: Fake[]) => ((overlays = list), mutated());
  return { doc, timing, show, runTimers };
}

const alert = element({ role: "alertdialog", "aria-label": "Save?" }, { left: 400, top: 300, width: 400, height: 150 });
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

it("reports a dialog closed and opened again even when no frame comes", async () => {
  const page = stalledPage();
  const sent: boolean[] = [];
  installOverlayReport(async (o) => void sent.push(o.modal), page.doc, page.timing);

  for (const list of [[alert], [], [alert]]) {
    page.show(list);
    page.runTimers();
  }
  expect(sent).toEqual([true, false, true]);
});

it("sends a report the native side did not take again", async () => {
  const page = stalledPage();
  const sent: boolean[] = [];
  let refuse = true;
  installOverlayReport(async (o) => {
    sent.push(o.modal);
    if (refuse) throw new Error("not taken");
  }, page.doc, page.timing);

  page.show([alert]);
  page.runTimers();
  await flush();
  refuse = false;
  page.runTimers(); // the retry schedules a check
  page.runTimers(); // which runs
  await flush();
  expect(sent).toEqual([true, true]);
});
