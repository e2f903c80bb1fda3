import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";

let nextId = 0;

/** A modal dialog named by its heading: Escape cancels, focus goes to the first field (or
    the first button) when it opens and back to where it was when it closes. */
export function Dialog(props: { title: string; onCancel: () => void; children: ComponentChildren; class?: string; role?: "dialog" | "alertdialog" }) {
  const id = useRef(`dialog-title-${++nextId}`).current;
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    const first = box.current?.querySelector<HTMLElement>("input, select, textarea, [role='tab'][aria-selected='true'], button");
    first?.focus();
    return () => {
      if (opener?.isConnected) opener.focus();
    };
  }, []);

  return (
    <div class="modal-backdrop">
      <div
        ref={box}
        class={`dialog ${props.class ?? ""}`}
        role={props.role ?? "dialog"}
        aria-modal="true"
        aria-labelledby={id}
        onKeyDown={(event) => {
          if (event.key !== "Escape") return;
          event.preventDefault();
          event.stopPropagation();
          props.onCancel();
        }}
      >
        <h2 id={id}>{props.title}</h2>
        {props.children}
      </div>
    </div>
  );
}
