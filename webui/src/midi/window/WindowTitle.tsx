import { tooltip } from "../../ui/Tooltip";
/** The title strip a side window draws itself: a drag area, and pin and close buttons. */
export function WindowTitle(props: { title: string; onDrag: () => void; onClose: () => void; pinned?: boolean; onPin?: () => void }) {
  return (
    <div class="window-title" onPointerDown={(event) => event.target === event.currentTarget && props.onDrag()}>
      <span class="window-name" onPointerDown={props.onDrag}>
        {props.title}
      </span>
      {props.onPin && (
        <button type="button" role="switch" aria-checked={props.pinned === true} aria-label="Keep on top" {...tooltip("Keep this window above the main window")} class={props.pinned ? "active" : ""} onClick={props.onPin}>
          Pin
        </button>
      )}
      <button type="button" aria-label="Close window" {...tooltip("Close")} onClick={props.onClose}>
        ×
      </button>
    </div>
  );
}
