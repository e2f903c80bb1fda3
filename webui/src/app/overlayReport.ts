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

/** Reports the overlays whenever they open, move or close (checked once per frame after a
    change of the document); an unchanged list is not sent again. Returns the stop. */
export function installOverlayReport(send: (overlays: InAppOverlays) => Promise<unknown>, doc: Document = document): () => void {
  let last = JSON.stringify({ viewport: {}, rects: [], modal: false });
  let pending = 0;
  const check = () => {
    pending = 0;
    const view = doc.defaultView;
    const overlays = collectOverlays(doc, { width: view?.innerWidth ?? 0, height: view?.innerHeight ?? 0 });
    const text = JSON.stringify({ rects: overlays.rects, modal: overlays.modal });
    if (text === last) return;
    last = text;
    void send(overlays).catch(() => (last = ""));
  };
  const schedule = () => {
    if (pending === 0) pending = requestAnimationFrame(check);
  };
  const observer = new MutationObserver(schedule);
  observer.observe(doc.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["style", "class", "open", "hidden"] });
  doc.defaultView?.addEventListener("resize", schedule);
  return () => {
    observer.disconnect();
    doc.defaultView?.removeEventListener("resize", schedule);
    if (pending !== 0) cancelAnimationFrame(pending);
  };
}
