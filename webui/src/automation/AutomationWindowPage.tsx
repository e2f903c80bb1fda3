import { signal } from "@preact/signals";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { automationWindowPageApi, parseAutomationWindowState, type AutomationWindowState, type EditedLane } from "../bridge/automationWindowApi";
import type { BridgeClient } from "../bridge/client";
import type { PushDispatcher } from "../bridge/pushes";
import { WindowTitle } from "../midi/window/WindowTitle";
import { forwardedKeyOf } from "../pluginwindow/windowState";
import { formatLaneValue, parseLaneValue } from "./targets";

/** The automation window's page: a strip to drag it by and close it, the lanes the main
    page handed over, and the chosen lane's editor (bypass, delete, its points by time and
    value, a new point). Every edit goes to the main page as an action, which edits the lane
    there as one undo step; the state it sends back shows the result. Keys it does not use
    go on to the main page's shortcuts. */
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
        // The window grows with what it shows (a lane's points), once drawn.
        const observer = new ResizeObserver(() => report());
        if (body.current) observer.observe(body.current);
        stops.push(() => observer.disconnect());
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
            {current.lanes.map((lane) => {
              const chosen = current.editing?.id === lane.id;
              return (
                <li key={lane.id} role="listitem" aria-label={lane.name} class={chosen ? "chosen" : ""}>
                  <button
                    type="button"
                    class="lane-choice"
                    aria-pressed={chosen}
                    aria-label={`Edit ${lane.name}`}
                    onClick={() => void api.action({ type: "select", laneId: chosen ? null : lane.id }).catch(() => {})}
                  >
                    {lane.name}
                  </button>
                </li>
              );
            })}
          </ul>
        )}
        {current?.editing && <LaneEditor key={current.editing.id} lane={current.editing} act={(action) => void api.action(action).catch(() => {})} />}
      </main>
    </div>
  );
}

/** "1.5" or "0:01.500" as seconds; null when it is neither. */
export function parseSeconds(text: string): number | null {
  const cleaned = text.trim().replace(/\s*s$/, "");
  const clock = cleaned.match(/^(\d+):(\d{1,2}(?:\.\d*)?)$/);
  if (clock && Number(clock[2]) >= 60) return null;
  const seconds = clock ? Number(clock[1]) * 60 + Number(clock[2]) : cleaned === "" ? NaN : Number(cleaned);
  return Number.isFinite(seconds) && seconds >= 0 ? seconds : null;
}

/** Seconds as the window writes them: "0:01.500". */
export function formatSeconds(seconds: number): string {
  const whole = Math.max(0, seconds);
  const minutes = Math.floor(whole / 60);
  const rest = (whole - minutes * 60).toFixed(3).padStart(6, "0");
  return `${minutes}:${rest}`;
}

/** The chosen lane: bypass, delete, and its points, each a time and a value field (Enter
    sends a changed one) and a delete button; then the fields of a new point. */
function LaneEditor({ lane, act }: { lane: EditedLane; act: (action: Record<string, unknown>) => void }) {
  const [problem, setProblem] = useState<string | null>(null);
  const { target } = lane;
  const edit = (index: number, at: number, timeText: string, valueText: string) => {
    const seconds = parseSeconds(timeText);
    const value = parseLaneValue(target, valueText);
    if (seconds === null || value === null) return setProblem(seconds === null ? "Type a time such as 0:02.500 or 2.5." : "That is not a value of this lane.");
    setProblem(null);
    act(index < 0 ? { type: "addPoint", laneId: lane.id, seconds, value } : { type: "setPoint", laneId: lane.id, index, at, seconds, value });
  };
  return (
    <section class="lane-editor" aria-label={`Points of ${lane.name}`}>
      <h2>{lane.name}</h2>
      <div class="lane-editor-buttons">
        <button type="button" class={`toggle ${lane.bypassed ? "active" : ""}`} aria-pressed={lane.bypassed} aria-label={`Bypass ${lane.name}`} onClick={() => act({ type: "setBypass", laneId: lane.id, bypassed: !lane.bypassed })}>
          Bypass
        </button>
        <button type="button" aria-label={`Delete ${lane.name}`} onClick={() => act({ type: "deleteLane", laneId: lane.id })}>
          Delete lane
        </button>
      </div>
      {problem && (
        <p class="error" role="alert">
          {problem}
        </p>
      )}
      <table class="lane-points">
        <thead>
          <tr>
            <th scope="col">Time</th>
            <th scope="col">Value</th>
            <th scope="col" aria-label="Delete" />
          </tr>
        </thead>
        <tbody>
          {lane.points.map((point, index) => (
            <PointRow key={`${index}:${point.seconds}:${point.value}`} lane={lane} index={index} point={point} edit={edit} act={act} />
          ))}
          <PointRow lane={lane} index={-1} point={null} edit={edit} act={act} />
        </tbody>
      </table>
      {lane.total > lane.points.length && <p class="muted">The first {lane.points.length} of {lane.total} points are listed.</p>}
    </section>
  );
}

/** One point's row, or (without a point) the row of a new one. Enter in either field sends
    the row once both hold something and one of them changed. */
function PointRow(props: {
  lane: EditedLane;
  index: number;
  point: { seconds: number; value: number } | null;
  edit: (index: number, at: number, timeText: string, valueText: string) => void;
  act: (action: Record<string, unknown>) => void;
}) {
  const { lane, index, point } = props;
  const which = point ? `point ${index + 1} of ${lane.name}` : `new point of ${lane.name}`;
  const shownTime = point ? formatSeconds(point.seconds) : "";
  const shownValue = point ? formatLaneValue(lane.target, point.value) : "";
  const time = useRef<HTMLInputElement>(null);
  const value = useRef<HTMLInputElement>(null);
  const send = () => {
    const typedTime = time.current?.value.trim() ?? "", typedValue = value.current?.value.trim() ?? "";
    if (typedTime === "" || typedValue === "" || (point && typedTime === shownTime && typedValue === shownValue)) return;
    props.edit(index, point?.seconds ?? 0, typedTime, typedValue);
    if (!point && time.current && value.current) time.current.value = value.current.value = "";
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    send();
  };
  return (
    <tr>
      <td>
        <input ref={time} type="text" class="point-time" aria-label={`Time of ${which}`} placeholder="0:00.000" defaultValue={shownTime} onKeyDown={onKeyDown} />
      </td>
      <td>
        <input ref={value} type="text" class="point-value" aria-label={`Value of ${which}`} defaultValue={shownValue} onKeyDown={onKeyDown} />
      </td>
      <td>
        {point ? (
          <button type="button" aria-label={`Delete ${which}`} onClick={() => props.act({ type: "deletePoint", laneId: lane.id, index, at: point.seconds })}>
            ✕
          </button>
        ) : (
          <button type="button" aria-label={`Add point to ${lane.name}`} onClick={send}>
            Add
          </button>
        )}
      </td>
    </tr>
  );
}
