import { useComputed } from "@preact/signals";
import { useEffect, useRef, useState } from "preact/hooks";
import type { CommandRegistry } from "./commands";
import { buildMenuModel, MenuItem, shortcutText } from "./menuModel";

/** The page's own menu bar: the same model the native side gets, drawn in the window
    (a Linux desktop shows no global menu bar). */
export function MenuBar({ commands }: { commands: CommandRegistry }) {
  const menus = useComputed(() => buildMenuModel(commands)).value;
  const [open, setOpen] = useState<number | null>(null);
  const bar = useRef<HTMLElement>(null);

  useEffect(() => {
    if (open === null) return;
    const close = (event: Event) => {
      if (!bar.current?.contains(event.target as Node)) setOpen(null);
    };
    window.addEventListener("pointerdown", close);
    return () => window.removeEventListener("pointerdown", close);
  }, [open]);

  const choose = (item: MenuItem) => {
    setOpen(null);
    commands.run(item.id);
  };

  return (
    <nav class="menubar" role="menubar" aria-label="Application menu" ref={bar}>
      {menus.map((menu, index) => (
        <div class="menu" key={menu.label}>
          <button
            type="button"
            role="menuitem"
            aria-haspopup="menu"
            aria-expanded={open === index}
            class={open === index ? "open" : ""}
            onClick={() => setOpen(open === index ? null : index)}
            onPointerEnter={() => open !== null && setOpen(index)}
            onKeyDown={(event) => {
              if (event.key === "ArrowDown") {
                event.preventDefault();
                setOpen(index);
              } else if (event.key === "ArrowRight" || event.key === "ArrowLeft") {
                event.preventDefault();
                const next = (index + (event.key === "ArrowRight" ? 1 : menus.length - 1)) % menus.length;
                const buttons = bar.current?.querySelectorAll<HTMLButtonElement>(":scope > .menu > button");
                buttons?.[next]?.focus();
                if (open !== null) setOpen(next);
              }
            }}
          >
            {menu.label}
          </button>
          {open === index && (
            <ul
              class="menu-popup"
              role="menu"
              aria-label={menu.label}
              ref={(list) => list?.querySelector<HTMLButtonElement>("button:not([aria-disabled='true'])")?.focus()}
              onKeyDown={(event) => moveFocus(event, () => setOpen(null))}
            >
              {menu.items.map((item) => (
                <li key={item.id} role="none" class={item.separator ? "separated" : ""}>
                  <button
                    type="button"
                    role={item.checked === undefined ? "menuitem" : "menuitemcheckbox"}
                    aria-checked={item.checked === undefined ? undefined : item.checked}
                    aria-disabled={item.disabled === true}
                    data-tooltip={item.disabled ? commands.unavailableReason(item.id) || undefined : undefined}
                    onClick={() => !item.disabled && choose(item)}
                  >
                    <span class="check" aria-hidden="true">
                      {item.checked ? "✓" : ""}
                    </span>
                    <span class="label">{item.label}</span>
                    {item.shortcut && <kbd>{shortcutText(item.shortcut)}</kbd>}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      ))}
    </nav>
  );
}

function moveFocus(event: KeyboardEvent, close: () => void) {
  const list = event.currentTarget as HTMLElement;
  const items = [...list.querySelectorAll<HTMLButtonElement>("button")];
  const at = items.indexOf(document.activeElement as HTMLButtonElement);
  if (event.key === "Escape") {
    event.preventDefault();
    const opener = list.parentElement?.querySelector<HTMLButtonElement>(":scope > button");
    close();
    opener?.focus();
  } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
    event.preventDefault();
    const step = event.key === "ArrowDown" ? 1 : items.length - 1;
    items[(at + step) % items.length]?.focus();
  }
}
