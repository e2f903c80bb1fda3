import { useEffect, useRef } from "preact/hooks";
import { tooltip } from "./Tooltip";

export interface PopupItem {
  label: string;
  run: () => unknown;
  /** Why it cannot run now; the item shows, unavailable, with the reason as its tooltip. */
  unavailableReason?: string | null;
  /** A line above the item. */
  separator?: boolean;
  /** Shown at the right, as this desktop writes it ("Ctrl+C"). */
  shortcut?: string;
  /** One of a choice: the item is a radio item, checked when true. */
  checked?: boolean;
}

/** A menu that pops up at a point (a context menu, a button's menu): arrows move between
    its items, Enter or a click runs one, Escape or a press outside closes it; focus goes
    into it when it opens and back to `returnFocus` when it closes. */
export function PopupMenu(props: { label: string; at: { x: number; y: number }; items: PopupItem[]; onClose: () => void; returnFocus?: HTMLElement | null }) {
  const list = useRef<HTMLUListElement>(null);
  const { onClose, returnFocus } = props;

  useEffect(() => {
    list.current?.querySelector<HTMLButtonElement>("button:not([aria-disabled='true'])")?.focus();
    const outside = (event: Event) => {
      if (!list.current?.contains(event.target as Node)) onClose();
    };
    window.addEventListener("pointerdown", outside, true);
    return () => {
      window.removeEventListener("pointerdown", outside, true);
      if (returnFocus?.isConnected) returnFocus.focus();
    };
  }, []);

  const place = (element: HTMLUListElement | null) => {
    list.current = element;
    if (!element) return;
    const box = element.getBoundingClientRect();
    element.style.left = `${Math.max(4, Math.min(props.at.x, window.innerWidth - box.width - 4))}px`;
    element.style.top = `${Math.max(4, Math.min(props.at.y, window.innerHeight - box.height - 4))}px`;
  };

  return (
    <ul
      ref={place}
      class="menu-popup popup-menu"
      role="menu"
      aria-label={props.label}
      style={{ left: `${props.at.x}px`, top: `${props.at.y}px` }}
      onKeyDown={(event) => {
        const items = [...(list.current?.querySelectorAll<HTMLButtonElement>("button") ?? [])];
        const at = items.indexOf(document.activeElement as HTMLButtonElement);
        if (event.key === "Escape" || event.key === "Tab") {
          event.preventDefault();
          event.stopPropagation();
          onClose();
        } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
          event.preventDefault();
          items[(at + (event.key === "ArrowDown" ? 1 : items.length - 1)) % items.length]?.focus();
        } else if (event.key === "Home" || event.key === "End") {
          event.preventDefault();
          items[event.key === "Home" ? 0 : items.length - 1]?.focus();
        }
      }}
    >
      {props.items.map((item) => {
        const unavailable = Boolean(item.unavailableReason);
        return (
          <li key={item.label} role="none" class={item.separator ? "separated" : ""}>
            <button
              type="button"
              role={item.checked === undefined ? "menuitem" : "menuitemradio"}
              aria-checked={item.checked}
              aria-disabled={unavailable}
              {...tooltip(item.unavailableReason)}
              onClick={() => {
                if (unavailable) return;
                onClose();
                void item.run();
              }}
            >
              {item.checked !== undefined && (
                <span class="check" aria-hidden="true">
                  {item.checked ? "●" : ""}
                </span>
              )}
              <span class="label">{item.label}</span>
              {item.shortcut && <kbd>{item.shortcut}</kbd>}
            </button>
          </li>
        );
      })}
    </ul>
  );
}
