import type { ComponentChildren } from "preact";
import { useRef } from "preact/hooks";

/** Tabs over panels: the arrow keys move between tabs, Home and End go to the ends; the
    chosen tab's panel shows. */
export function Tabs(props: { label: string; tabs: { id: string; label: string }[]; chosen: string; onChoose: (id: string) => void; children: ComponentChildren }) {
  const list = useRef<HTMLDivElement>(null);
  const { tabs, chosen, onChoose } = props;
  const move = (to: number) => {
    const next = tabs[(to + tabs.length) % tabs.length];
    onChoose(next.id);
    queueMicrotask(() => list.current?.querySelector<HTMLElement>(`[data-tab="${next.id}"]`)?.focus());
  };
  const at = tabs.findIndex((tab) => tab.id === chosen);
  return (
    <div class="tabs">
      <div ref={list} class="tab-list" role="tablist" aria-label={props.label}>
        {tabs.map((tab) => (
          <button
            key={tab.id}
            type="button"
            role="tab"
            data-tab={tab.id}
            id={`tab-${tab.id}`}
            aria-selected={tab.id === chosen}
            aria-controls={`panel-${tab.id}`}
            tabIndex={tab.id === chosen ? 0 : -1}
            onClick={() => onChoose(tab.id)}
            onKeyDown={(event) => {
              const step = { ArrowRight: 1, ArrowLeft: -1 }[event.key];
              if (step !== undefined) move(at + step);
              else if (event.key === "Home") move(0);
              else if (event.key === "End") move(tabs.length - 1);
              else return;
              event.preventDefault();
            }}
          >
            {tab.label}
          </button>
        ))}
      </div>
      <div class="tab-panel" role="tabpanel" id={`panel-${chosen}`} aria-labelledby={`tab-${chosen}`}>
        {props.children}
      </div>
    </div>
  );
}
