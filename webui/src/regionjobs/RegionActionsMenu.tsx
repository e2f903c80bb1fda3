import { useRef, useState } from "preact/hooks";
import { PopupMenu, type PopupItem } from "../ui/PopupMenu";

/** The "Region actions" menu button of the selected region and its menu: the same entries
    the region context menu shows. Arrow keys move through the items, Escape closes the menu
    and gives the focus back to the button. */
export function RegionActionsMenu({ items }: { items: PopupItem[] }) {
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  // A press on the button while the menu is open closes it (as a press outside it); the
  // click that follows must not open it again.
  const closedByThisPress = useRef(false);

  const open = () => {
    const box = button.current?.getBoundingClientRect();
    setAt(box ? { x: box.left, y: box.bottom + 2 } : { x: 0, y: 0 });
  };

  return (
    <div class="region-actions">
      <button
        type="button"
        ref={button}
        aria-haspopup="menu"
        aria-expanded={at !== null}
        onPointerDown={() => void (closedByThisPress.current = at !== null)}
        onClick={() => {
          if (closedByThisPress.current) closedByThisPress.current = false;
          else if (at === null) open();
          else setAt(null);
        }}
        onKeyDown={(event) => {
          if (event.key === "ArrowDown") {
            event.preventDefault();
            open();
          }
        }}
      >
        Region actions
      </button>
      {at && <PopupMenu label="Region actions" at={at} items={items} returnFocus={button.current} onClose={() => setAt(null)} />}
    </div>
  );
}
