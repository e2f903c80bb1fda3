import { useMemo, useRef, useState } from "preact/hooks";
import type { AutomationLane } from "../bridge/families/automation";
import type { ArrangeState } from "../arrange/arrangeState";
import type { TrackRow } from "../arrange/model";
import { estimatePlayheadMillis } from "../arrange/playhead";
import { PopupMenu } from "../ui/PopupMenu";
import { tooltip } from "../ui/Tooltip";
import { laneEdits, lanePlace, pointTime } from "./laneEdits";
import { valueAt } from "./laneGeometry";
import { AUTOMATION_MODES } from "./modes";
import { formatLaneValue, laneTargetsOf, newLane, parseLaneValue, pointAt, targetKey, targetLabelOf } from "./targets";
import { insertsOf, type InsertsState } from "../mixer/inserts/insertsState";
import { insertsOfTrack, type Insert } from "../mixer/inserts/insertModel";
import { InsertLanePicker } from "./InsertLanePicker";

/** The header of an automation lane row: its target, bypass, delete and the value at the
    playhead (typed, it sets a point there); the first row of a track also carries "Add
    lane" and the track's automation mode. A track without lanes shows only those two. */
export function LaneHeader({ row, height, state }: { row: TrackRow; height: number; state: ArrangeState }) {
  const { context } = state;
  const edits = useMemo(() => laneEdits(context), [context]);
  const owner = row.lane!;
  const track = state.trackRows.value.find((t) => t.id === owner.trackId) ?? row;
  const lane = (track.automationLanes.find((l) => String(l.id) === owner.laneId) ?? null) as AutomationLane | null;
  const lanes = track.automationLanes as unknown as AutomationLane[];
  const first = owner.laneId === null || state.rows.value.find((r) => r.lane?.trackId === owner.trackId)?.id === row.id;
  const trackName = `track ${track.name || "Track"}`;
  const sends = context.store.sends.value;
  const nameOf = (id: string) => state.trackRows.value.find((t) => t.id === id)?.name ?? "a bus";
  const inserts = insertsOf(context);
  const label = lane ? targetLabelOf(lane.target, sends, nameOf, track.channelCount, pluginNameIn(inserts)) : "";
  const where = lane ? lanePlace(lane.id) : `lanes:${owner.trackId}`;
  const error = context.store.lastError.value?.where === where ? context.store.lastError.value.message : null;

  return (
    <li class="lane-header" style={{ height: `${height}px` }} aria-label={lane ? `${label} lane of ${trackName}` : `Automation of ${trackName}`}>
      <div class="track-line">
        {lane ? <span class="lane-name">{label}</span> : <span class="lane-name muted">No lanes yet</span>}
        {first && <AddLane state={state} track={track} lanes={lanes} trackName={trackName} />}
        {first && (
          <select
            class="automation-mode"
            aria-label={`Automation mode of ${trackName}`}
            value={track.automationMode}
            onChange={(event) => {
              const mode = (event.currentTarget as HTMLSelectElement).value;
              void context.edit(where, "Change automation mode", [track.id], () => context.bridge.call("tracks.setAutomationMode", { trackId: track.id, automationMode: mode }));
            }}
          >
            {AUTOMATION_MODES.map(({ mode, label: text }) => (
              <option key={mode} value={mode}>
                {text}
              </option>
            ))}
          </select>
        )}
      </div>
      {lane && (
        <div class="track-line">
          <button
            type="button"
            class={`toggle ${lane.bypassed ? "active" : ""}`}
            aria-pressed={lane.bypassed}
            aria-label={`Bypass ${label} lane of ${trackName}`}
            {...tooltip("Bypass: the lane drives nothing")}
            onClick={() => void edits.setBypass(lane, !lane.bypassed)}
          >
            Byp
          </button>
          <LaneValue state={state} lane={lane} label={`Value of ${label} lane of ${trackName}`} timeBase={track.timeBase} />
          <button type="button" aria-label={`Delete ${label} lane of ${trackName}`} {...tooltip("Delete this lane")} onClick={() => void edits.remove(lane)}>
            ✕
          </button>
        </div>
      )}
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
    </li>
  );
}

/** The name of an insert as the page's insert list has it now. */
export const pluginNameIn = (inserts: InsertsState | undefined) => (insertId: string) => inserts?.byId.value.get(insertId)?.pluginName;

/** "Add lane": the track's own controls and sends, then one entry per insert on the track,
    which opens the insert's parameters to choose from. */
function AddLane({ state, track, lanes, trackName }: { state: ArrangeState; track: TrackRow; lanes: AutomationLane[]; trackName: string }) {
  const { context } = state;
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  const [picking, setPicking] = useState<Insert | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const nameOf = (id: string) => state.trackRows.value.find((t) => t.id === id)?.name ?? "a bus";
  const taken = new Set(lanes.map((lane) => targetKey(lane.target)));
  const choices = laneTargetsOf({ id: track.id, channelCount: track.channelCount, isMaster: false }, context.store.sends.value, nameOf);
  const inserts = insertsOf(context);
  const trackInserts = inserts ? insertsOfTrack(inserts.list.value, track.id) : [];
  const edits = laneEdits(context);
  return (
    <>
      <button
        ref={button}
        type="button"
        class="add-lane"
        aria-haspopup="menu"
        aria-label={`Add lane to ${trackName}`}
        onClick={(event) => {
          const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
          setAt({ x: box.left, y: box.bottom });
        }}
      >
        Add lane
      </button>
      {at && (
        <PopupMenu
          label={`Lanes to add to ${trackName}`}
          at={at}
          returnFocus={button.current}
          onClose={() => setAt(null)}
          items={[
            ...choices.map((choice) => ({
              label: choice.label,
              unavailableReason: taken.has(choice.key) ? "This control has a lane already." : null,
              run: () => edits.add(newLane(track.id, choice.target, lanes.length)),
            })),
            ...trackInserts.map((insert, index) => ({
              label: `${insert.pluginName}…`,
              separator: index === 0,
              unavailableReason: insert.unavailable ? "This plug-in is not loaded." : null,
              run: () => setPicking(insert),
            })),
          ]}
        />
      )}
      {picking && inserts && (
        <InsertLanePicker
          api={inserts.api}
          insert={picking}
          trackName={track.name || "Track"}
          taken={taken}
          onPick={(choice) => void edits.add(newLane(track.id, choice.target, lanes.length))}
          onClose={() => {
            setPicking(null);
            button.current?.focus();
          }}
        />
      )}
    </>
  );
}

/** The lane's value at the playhead; a typed value sets a point there. */
function LaneValue({ state, lane, label, timeBase }: { state: ArrangeState; lane: AutomationLane; label: string; timeBase: string }) {
  const { context } = state;
  const [editing, setEditing] = useState(false);
  const map = context.store.tempoMap.value;
  const ms = estimatePlayheadMillis(context.store.transport.value, state.pushedAt.value, performance.now());
  const ticks = map.millisToTicks(ms);
  const value = valueAt(lane, timeBase === "musical" ? ticks : ms);
  const text = formatLaneValue(lane.target, value);
  if (!editing)
    return (
      <button type="button" class="readout lane-value" aria-label={label} {...tooltip("Click to type a value at the playhead")} onClick={() => setEditing(true)}>
        {text}
      </button>
    );
  return (
    <input
      class="readout lane-value"
      aria-label={label}
      defaultValue={text}
      ref={(input) => input?.select()}
      onKeyDown={(event) => {
        if (event.key === "Escape") return setEditing(false);
        if (event.key !== "Enter") return;
        const typed = parseLaneValue(lane.target, (event.currentTarget as HTMLInputElement).value);
        setEditing(false);
        if (typed === null) return;
        const at = timeBase === "musical" ? ticks : ms;
        const points = lane.points.filter((p) => Math.abs(pointTime(p) - at) > 1e-6);
        void laneEdits(context).store({ ...lane, points: [...points, pointAt(timeBase, ms, ticks, typed)] }, "Set lane value");
      }}
      onBlur={() => setEditing(false)}
    />
  );
}
