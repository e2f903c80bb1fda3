/** The menus, popovers and dialogs the page draws over itself, in CSS pixels of a viewport
    of the given size; "modal" while one of them holds the page ("app.setInAppOverlays"). */
export interface InAppOverlays {
  viewport: { width: number; height: number };
  rects: { id: string; x: number; y: number; width: number; height: number }[];
  modal: boolean;
}

/** What counts as an overlay: menus, popovers and dialogs the page draws over itself (a
    list box is part of the page's own layout, the timeline's regions among them). */
const OVERLAY_SELECTOR = '[role="menu"], [role="dialog"], [role="alertdialog"], .popover';

/** The page's open overlays: one rectangle per outermost visible overlay element (a menu
    inside a dialog is part of the dialog's), each with a stable id (its element id, else
    its role and accessible name). "modal" while a modal dialog is open. */
export function collectOverlays(root: ParentNode, viewport: { width: number; height: number }): InAppOverlays {
  const found = [...root.querySelectorAll<HTMLElement>(OVERLAY_SELECTOR)];
  const outermost = found.filter((el) => !found.some((other) => other !== el && other.contains(el)));
  const rects: InAppOverlays["rects"] = [];
  const seen = new Map<string, number>();
  let modal = false;
  for (const el of outermost) {
    const box = el.getBoundingClientRect();
    if (box.width <= 0 || box.height <= 0) continue;
    const role = el.getAttribute("role") ?? "popover";
    const base = el.id || `${role}:${el.getAttribute("aria-label") ?? ""}`;
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    rects.push({
      id: n === 0 ? base : `${base}#${n}`,
      x: Math.floor(box.left),
      y: Math.floor(box.top),
      width: Math.ceil(box.width),
      height: Math.ceil(box.height),
    });
    if (role === "alertdialog" || el.getAttribute("aria-modal") === "true") modal = true;
  }
  return { viewport, rects, modal };
}

/** How long a change waits for its frame before it is checked anyway: frames can stall
    for seconds on a loaded machine or behind another window, and a dialog closed and opened
    again within one stalled frame would never be reported closed. */
const CHECK_FALLBACK_MS = 100;
/** A report the native side did not take is sent again after this long. */
const RETRY_MS = 500;

interface Timing {
  requestFrame: (run: () => void) => number;
  cancelFrame: (handle: number) => void;
  setTimer: (run: () => void, ms: number) => number;
  clearTimer: (handle: number) => void;
}

const browserTiming = (): Timing => ({
  requestFrame: (run) => requestAnimationFrame(run),
  cancelFrame: (handle) => cancelAnimationFrame(handle),
  setTimer: (run, ms) => window.setTimeout(run, ms),
  clearTimer: (handle) => window.clearTimeout(handle),
});

/** Reports the overlays whenever they open, move or close (checked at the next frame after
    a change of the document, or `CHECK_FALLBACK_MS` after it when no frame came); an
    unchanged list is not sent again, and a report that failed is sent again. Returns the
    stop. */
export function installOverlayReport(
  send: (overlays: InAppOverlays) => Promise<unknown>,
  doc: Document = document,
  timing: Timing = browserTiming(),
): () => void {
  let last = JSON.stringify({ rects: [], modal: false });
  let frame = 0;
  let fallback = 0;
  let retry = 0;
  const cancelPending = () => {
    if (frame !== 0) timing.cancelFrame(frame);
    if (fallback !== 0) timing.clearTimer(fallback);
    frame = fallback = 0;
  };
  const check = () => {
    cancelPending();
    const view = doc.defaultView;
    const overlays = collectOverlays(doc, { width: view?.innerWidth ?? 0, height: view?.innerHeight ?? 0 });
    const text = JSON.stringify({ rects: overlays.rects, modal: overlays.modal });
    if (text === last) return;
    last = text;
    void send(overlays).catch(() => {
      // Not taken: the next check sends whatever is open then.
      last = "";
      if (retry === 0)
        retry = timing.setTimer(() => {
          retry = 0;
          schedule();
        }, RETRY_MS);
    });
  };
  const schedule = () => {
    if (frame !== 0 || fallback !== 0) return;
    frame = timing.requestFrame(check);
    fallback = timing.setTimer(check, CHECK_FALLBACK_MS);
  };
  const observer = new MutationObserver(schedule);
  observer.observe(doc.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["style", "class", "open", "hidden"] });
  doc.defaultView?.addEventListener("resize", schedule);
  return () => {
    observer.disconnect();
    doc.defaultView?.removeEventListener("resize", schedule);
    cancelPending();
    if (retry !== 0) timing.clearTimer(retry);
  };
}
