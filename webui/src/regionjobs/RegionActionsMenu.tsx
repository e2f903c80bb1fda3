import { useRef, useState } from "preact/hooks";

/** One entry of the region actions: its label, and why it cannot be chosen now (null when
    it can). */
export interface RegionAction {
  label: string;
  disabledReason: string | null;
  run: () => void;
}

/** The "Region actions" menu button of the selected region and its menu. Arrow keys move
    through the items, Escape closes the menu and gives the focus back to the button. */
export function RegionActionsMenu({ actions }: { actions: RegionAction[] }) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const close = () => {
    setOpen(false);
    button.current?.focus();
  };

  return (
    <div class="region-actions">
      <button
        type="button"
        ref={button}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        onKeyDown={(event) => {
          if (event.key === "ArrowDown") {
            event.preventDefault();
            setOpen(true);
          }
        }}
      >
        Region actions
      </button>
      {open && (
        <ul
          class="menu-popup"
          role="menu"
          aria-label="Region actions"
          ref={(list) => list?.querySelector<HTMLButtonElement>("button")?.focus()}
          onKeyDown={(event) => {
            const items = [...(event.currentTarget as HTMLElement).querySelectorAll<HTMLButtonElement>("button")];
            const at = items.indexOf(document.activeElement as HTMLButtonElement);
            if (event.key === "Escape") {
              event.preventDefault();
              close();
            } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
              event.preventDefault();
              items[(at + (event.key === "ArrowDown" ? 1 : items.length - 1)) % items.length]?.focus();
            } else if (event.key === "Tab") close();
          }}
        >
          {actions.map((action) => (
            <li key={action.label} role="none">
              <button
                type="button"
                role="menuitem"
                aria-disabled={action.disabledReason !== null}
                title={action.disabledReason ?? undefined}
                onClick={() => {
                  if (action.disabledReason !== null) return;
                  setOpen(false);
                  action.run();
                }}
              >
                <span class="label">{action.label}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
