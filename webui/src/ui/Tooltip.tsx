import type { ReadonlySignal } from "@preact/signals";
import { useEffect, useRef, useState } from "preact/hooks";

/** How long the pointer rests on a control before its tooltip shows. */
export const HOVER_DELAY_MS = 600;

const TOOLTIP_ID = "page-tooltip";

/** The props that give a control a tooltip: `<button {...tooltip("Split at the playhead (S)")}>`. */
export function tooltip(text: string | null | undefined): { "data-tooltip"?: string } {
  return text ? { "data-tooltip": text } : {};
}

interface Shown {
  text: string;
  left: number;
  top: number;
  aboveModal: boolean;
}

const tipTargetOf = (node: EventTarget | null): HTMLElement | null =>
  node instanceof Element ? (node.closest("[data-tooltip]") as HTMLElement | null) : null;

const modalOf = (element: Element): Element | null => element.closest('[aria-modal="true"]');

/** Whether a control may show its tooltip now: never over an open modal dialog it is not in. */
function mayShow(target: HTMLElement): boolean {
  const modals = document.querySelectorAll('[aria-modal="true"]');
  if (modals.length === 0) return true;
  const own = modalOf(target);
  return own !== null && own === modals[modals.length - 1];
}

/** The page's tooltips, drawn as page elements in the page's colours: a control with
    `data-tooltip` shows it after `HOVER_DELAY_MS` of hover or at once on keyboard focus,
    described by it (`aria-describedby`) while shown. A press, a scroll, a wheel or a drag
    hides it; a tooltip never shows over a modal dialog it does not belong to. With help
    tooltips switched off only the reasons of unavailable controls show. */
export function TooltipLayer({ enabled }: { enabled: ReadonlySignal<boolean> }) {
  const [shown, setShown] = useState<Shown | null>(null);
  const target = useRef<HTMLElement | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    const hide = () => {
      clearTimeout(timer.current);
      target.current?.removeAttribute("aria-describedby");
      target.current = null;
      setShown(null);
    };
    const show = (element: HTMLElement) => {
      const text = element.getAttribute("data-tooltip");
      const explainsUnavailable = element.getAttribute("aria-disabled") === "true";
      if (!text || !element.isConnected || !mayShow(element) || (!enabled.peek() && !explainsUnavailable)) return;
      target.current = element;
      element.setAttribute("aria-describedby", TOOLTIP_ID);
      const box = element.getBoundingClientRect();
      setShown({ text, left: box.left, top: box.bottom + 6, aboveModal: modalOf(element) !== null });
    };

    const onOver = (event: PointerEvent) => {
      const element = tipTargetOf(event.target);
      if (element === target.current) return;
      hide();
      if (element && event.buttons === 0) {
        target.current = element;
        timer.current = setTimeout(() => show(element), HOVER_DELAY_MS);
      }
    };
    const onOut = (event: PointerEvent) => {
      if (target.current && !target.current.contains(event.relatedTarget as Node | null)) hide();
    };
    const onFocus = (event: FocusEvent) => {
      const element = tipTargetOf(event.target);
      hide();
      // Keyboard focus only: a click focuses too, and the press has just hidden the tip.
      if (element && element.matches(":focus-visible")) show(element);
    };

    document.addEventListener("pointerover", onOver);
    document.addEventListener("pointerout", onOut);
    document.addEventListener("focusin", onFocus);
    document.addEventListener("focusout", hide);
    for (const type of ["pointerdown", "wheel", "dragstart", "keydown"]) document.addEventListener(type, hide, true);
    document.addEventListener("scroll", hide, true);
    return () => {
      hide();
      document.removeEventListener("pointerover", onOver);
      document.removeEventListener("pointerout", onOut);
      document.removeEventListener("focusin", onFocus);
      document.removeEventListener("focusout", hide);
      for (const type of ["pointerdown", "wheel", "dragstart", "keydown"]) document.removeEventListener(type, hide, true);
      document.removeEventListener("scroll", hide, true);
    };
  }, [enabled]);

  if (!shown) return null;
  return (
    <div
      id={TOOLTIP_ID}
      role="tooltip"
      class={`tooltip ${shown.aboveModal ? "in-dialog" : ""}`}
      ref={(element) => element && placeInView(element, shown)}
      style={{ left: `${shown.left}px`, top: `${shown.top}px` }}
    >
      {shown.text}
    </div>
  );
}

/** Keeps the tooltip inside the window: moved left from the right edge, above the control
    when there is no room below. */
function placeInView(element: HTMLElement, shown: Shown) {
  const box = element.getBoundingClientRect();
  const left = Math.max(4, Math.min(shown.left, window.innerWidth - box.width - 4));
  const top = shown.top + box.height > window.innerHeight - 4 ? Math.max(4, shown.top - box.height - 40) : shown.top;
  element.style.left = `${left}px`;
  element.style.top = `${top}px`;
}
