import { signal } from "@preact/signals";
import { useEffect, useMemo, useRef } from "preact/hooks";
import { automationWindowPageApi, parseAutomationWindowState, type AutomationWindowState } from "../bridge/automationWindowApi";
import type { BridgeClient } from "../bridge/client";
import type { PushDispatcher } from "../bridge/pushes";
import { WindowTitle } from "../midi/window/WindowTitle";
import { forwardedKeyOf } from "../pluginwindow/windowState";

/** The automation window's page: a strip to drag it by and close it, and the lanes the main
    page handed over. Keys it does not use go on to the main page's shortcuts. */
export function AutomationWindowPage({ bridge, pushes }: { bridge: BridgeClient; pushes: PushDispatcher }) {
  const page = useMemo(() => ({ api: automationWindowPageApi(bridge), state: signal<AutomationWindowState | null>(null) }), [bridge]);
  const body = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const { api, state } = page;
    const adopt = (value: unknown) => {
      const next = parseAutomationWindowState(value);
      if (next) state.value = next;
    };
    const stops = [
      pushes.on("automationWindowState", adopt),
      // The page has no menus of its own yet: nothing is open to dismiss.
      pushes.on("automationWindowDismissMenus", () => {}),
    ];
    void api.getState().then(adopt, () => {});

    const report = () => {
      const box = body.current?.getBoundingClientRect();
      if (box && box.width > 0 && box.height > 0) void api.setContentSize(Math.ceil(box.width), Math.ceil(box.height)).catch(() => {});
    };
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        report();
        void api.ready().catch(() => {});
      }),
    );
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      const key = forwardedKeyOf(event);
      if (!key) return;
      event.preventDefault();
      void api.forwardKey(key).catch(() => {});
    };
    window.addEventListener("keydown", onKey);
    return () => {
      stops.forEach((stop) => stop());
      window.removeEventListener("keydown", onKey);
    };
  }, [page, pushes]);

  const { api, state } = page;
  const current = state.value;
  return (
    <div class="automation-window" ref={body}>
      <WindowTitle title={current?.title ?? "Automation"} onDrag={() => void api.beginDrag().catch(() => {})} onClose={() => void api.close().catch(() => {})} />
      <main aria-label="Automation lanes">
        {current === null ? (
          <p class="placeholder">Waiting for the main window…</p>
        ) : current.lanes.length === 0 ? (
          <p class="placeholder">No automation lanes in this session yet.</p>
        ) : (
          <ul role="list" aria-label="Lanes">
            {current.lanes.map((lane) => (
              <li key={lane.id} role="listitem">
                {lane.name}
              </li>
            ))}
          </ul>
        )}
      </main>
    </div>
  );
}
