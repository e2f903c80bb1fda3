import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { MeterBank } from "./meterBank";

/** The page's objects the bank touches, small enough to watch: a resize observer the test
    reports through, canvases that count their fills and every read of their layout size,
    and readouts holding one text node. */
class FakeResizeObserver {
  static latest: FakeResizeObserver | null = null;
  readonly observed = new Set<object>();
  constructor(private readonly callback: (entries: unknown[]) => void) {
    FakeResizeObserver.latest = this;
  }
  observe(target: object) {
    this.observed.add(target);
  }
  unobserve(target: object) {
    this.observed.delete(target);
  }
  report(target: object, width: number, height: number) {
    if (this.observed.has(target)) this.callback([{ target, contentRect: { width, height } }]);
  }
}

class FakeText {
  constructor(public data: string) {}
}

let layoutReads = 0;

function fakeCanvas() {
  const fills: number[][] = [];
  const context = { fillStyle: "", fillRect: (...rect: number[]) => void fills.push(rect) };
  const canvas = {
    width: 300,
    height: 150,
    get clientWidth() {
      ++layoutReads;
      return 16;
    },
    get clientHeight() {
      ++layoutReads;
      return 100;
    },
    getContext: () => context,
  };
  return { canvas: canvas as unknown as HTMLCanvasElement, fills };
}

function fakeReadout() {
  const readout = {
    childNodes: [] as FakeText[],
    get firstChild() {
      return readout.childNodes[0] ?? null;
    },
    textContent: "",
    replaceChildren: (...nodes: FakeText[]) => void (readout.childNodes = nodes),
    attributes: new Map<string, string>(),
    setAttribute: (name: string, value: string) => void readout.attributes.set(name, value),
    hasAttribute: (name: string) => readout.attributes.has(name),
  };
  return readout;
}

beforeEach(() => {
  layoutReads = 0;
  vi.stubGlobal("window", { devicePixelRatio: 1 });
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);
  vi.stubGlobal("Text", FakeText);
  vi.stubGlobal("document", { createTextNode: (text: string) => new FakeText(text) });
  vi.stubGlobal("getComputedStyle", () => ({ getPropertyValue: () => "" }));
});

afterEach(() => vi.unstubAllGlobals());

const frame = (level: number) => ({ tracks: [{ trackId: 1, peakL: level, peakR: level, rmsL: level / 2, rmsR: level / 2 }] });

it("draws a meter frame at the size the resize observer reported, reading no layout", () => {
  const bank = new MeterBank();
  const { canvas, fills } = fakeCanvas();
  bank.attach("1", canvas);
  FakeResizeObserver.latest!.report(canvas, 16, 100);
  expect([canvas.width, canvas.height]).toEqual([16, 100]);

  fills.length = 0;
  bank.show(frame(0.5), 1000);
  // -6 dB is 90 % of the meter's 60 dB: the peak bars end 90 px up, and the hold mark with them.
  expect(fills).toContainEqual([0, 10, 7.5, 90]);
  expect(fills).toContainEqual([8.5, 10, 7.5, 90]);
  expect(fills).toContainEqual([0, 10, 7.5, 1]);
  expect(layoutReads).toBe(0);
});

it("leaves a meter that would look the same as it is, and draws it again when its canvas changes size", () => {
  const bank = new MeterBank();
  const { canvas, fills } = fakeCanvas();
  bank.attach("1", canvas);
  const observer = FakeResizeObserver.latest!;
  observer.report(canvas, 16, 100);
  bank.show(frame(0.5), 1000);

  const drawn = fills.length;
  bank.show(frame(0.5), 1032);
  bank.show({ tracks: [] }, 1064);
  // Once unchanged (nothing drawn), then fallen silent: the background, and two bars and a mark a channel.
  expect(fills.length - drawn).toBe(1 + 2 * 3);
  // Silence again: the held peak's mark alone stays, nothing is drawn.
  const silent = fills.length;
  bank.show({ tracks: [] }, 1096);
  expect(fills.length).toBe(silent);

  observer.report(canvas, 16, 120);
  expect(canvas.height).toBe(120);
  expect(fills.length).toBeGreaterThan(silent);

  const detach = bank.attach("2", fakeCanvas().canvas);
  detach();
  expect(observer.observed.size).toBe(1);
});

it("shows the held peak in the readout's one text node and as the meter's value", () => {
  const bank = new MeterBank();
  const readout = fakeReadout();
  bank.attach("1", fakeCanvas().canvas, readout as unknown as HTMLElement);
  const text = readout.childNodes[0];
  expect(text.data).toBe("-∞");
  expect(Object.fromEntries(readout.attributes)).toEqual({ "aria-valuenow": "-60", "aria-valuetext": "-∞ dBFS" });

  bank.show(frame(0.5), 1000);
  bank.show(frame(0.25), 1032);
  expect(readout.childNodes).toEqual([text]);
  expect(text.data).toBe("-6.0");
  expect(Object.fromEntries(readout.attributes)).toEqual({ "aria-valuenow": "-6", "aria-valuetext": "-6.0 dBFS" });

  // Over full scale the value stays in the meter's range; the text says how far over.
  bank.show(frame(2), 1064);
  expect(text.data).toBe("6.0");
  expect(Object.fromEntries(readout.attributes)).toEqual({ "aria-valuenow": "0", "aria-valuetext": "6.0 dBFS" });
});
