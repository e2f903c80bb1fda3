import { capturePointer } from "./pointer";
import { effect } from "@preact/signals";
import { useEffect, useRef, useState } from "preact/hooks";
import { trackPlace, type ArrangeActions } from "./arrangeActions";
import type { ArrangeState } from "./arrangeState";
import { rowIndexAt } from "./geometry";
import { headerPanOf, panText } from "./headerPan";
import type { TrackRow } from "./model";
import { HEADER_WIDTH } from "../preferences/preferences";
import { tooltip } from "../ui/Tooltip";
import { LaneHeader } from "../automation/LaneHeader";
import { IoSettings } from "../recording/IoSettings";
import { inputUsingBadge } from "../recording/inputChoices";

/** The track headers left of the timeline, one per row, scrolled with it; a lane row of
    a track's automation gets its lane header. The column's right edge sets its width. */
export function TrackHeaders({ state, actions }: { state: ArrangeState; actions: ArrangeActions }) {
  const laneHeight = state.laneHeight.value;
  const rows = state.rows.value;
  const trackRows = rows.filter((row) => !row.lane);
  const [dragging, setDragging] = useState<{ id: string; target: number } | null>(null);
  const list = useRef<HTMLUListElement>(null);
  // The headers follow the timeline's vertical scroll by a transform alone: scrolling does
  // not render the headers again.
  useEffect(
    () =>
      effect(() => {
        const scrollY = state.scrollY.value;
        if (list.current) list.current.style.transform = `translateY(${-scrollY}px)`;
      }),
    [state],
  );

  /** The track index a header dragged to clientY lands on. */
  const targetAt = (clientY: number) => {
    const top = list.current?.parentElement?.getBoundingClientRect().top ?? 0;
    const row = rows[Math.min(rows.length - 1, rowIndexAt(state.view.peek(), clientY - top, rows.length))];
    const owner = row?.lane ? row.lane.trackId : row?.id;
    return Math.max(0, trackRows.findIndex((r) => r.id === owner));
  };

  return (
    <div class="track-headers">
      <ul ref={list} role="list" aria-label="Tracks" style={{ transform: `translateY(${-state.scrollY.peek()}px)` }}>
        {rows.map((row) =>
          row.lane ? (
            <LaneHeader key={row.id} row={row} height={laneHeight} state={state} />
          ) : (
            <TrackHeader
              key={row.id}
              row={row}
              index={trackRows.indexOf(row)}
              count={trackRows.length}
              height={laneHeight}
              state={state}
              actions={actions}
              dropTarget={dragging !== null && dragging.target === trackRows.indexOf(row) && dragging.id !== row.id}
              onReorderDrag={(phase, clientY) => {
                if (phase === "move") setDragging({ id: row.id, target: targetAt(clientY) });
                else {
                  const index = trackRows.indexOf(row);
                  const target = dragging?.target ?? index;
                  setDragging(null);
                  if (target !== index) void actions.moveTrack(row, target);
                }
              }}
            />
          ),
        )}
      </ul>
      <WidthHandle state={state} />
      <OpenIoSettings state={state} actions={actions} />
    </div>
  );
}

/** The I/O Settings popover of the track whose I/O button was pressed, under that button. */
function OpenIoSettings({ state, actions }: { state: ArrangeState; actions: ArrangeActions }) {
  const open = state.ioSettings.value;
  const row = open ? state.trackRows.value.find((r) => r.id === open.trackId) : undefined;
  if (!open || !row) return null;
  return (
    <div class="io-settings-anchor" style={{ left: `${open.x}px`, top: `${open.y}px` }}>
      <IoSettings context={state.context} row={row} rows={state.trackRows.value} actions={actions} onClose={() => (state.ioSettings.value = null)} />
    </div>
  );
}

/** The right edge of the header column: dragged, or moved by the arrow keys, it sets the
    headers' width (kept in the preferences). */
function WidthHandle({ state }: { state: ArrangeState }) {
  const { preferences } = state.context;
  const width = state.headerWidth.value;
  const press = useRef<{ x: number; width: number } | null>(null);
  const commit = (value: number) => {
    state.headerDrag.value = null;
    preferences.set("headerWidth", Math.round(Math.max(HEADER_WIDTH.min, Math.min(HEADER_WIDTH.max, value))));
  };
  return (
    <div
      class="header-width-handle"
      role="separator"
      aria-orientation="vertical"
      aria-label="Track header width"
      aria-valuenow={width}
      aria-valuemin={HEADER_WIDTH.min}
      aria-valuemax={HEADER_WIDTH.max}
      tabIndex={0}
      aria-keyshortcuts="ArrowLeft ArrowRight"
      {...tooltip("Drag to make the track headers wider or narrower")}
      onPointerDown={(event) => {
        capturePointer(event);
        press.current = { x: event.clientX, width };
      }}
      onPointerMove={(event) => {
        const p = press.current;
        if (p) state.headerDrag.value = Math.max(HEADER_WIDTH.min, Math.min(HEADER_WIDTH.max, p.width + event.clientX - p.x));
      }}
      onPointerUp={(event) => {
        const p = press.current;
        press.current = null;
        if (p) commit(p.width + event.clientX - p.x);
      }}
      onKeyDown={(event) => {
        const step = event.key === "ArrowRight" ? 20 : event.key === "ArrowLeft" ? -20 : 0;
        if (step === 0) return;
        event.preventDefault();
        commit(width + step);
      }}
    />
  );
}

interface HeaderProps {
  row: TrackRow;
  index: number;
  count: number;
  height: number;
  state: ArrangeState;
  actions: ArrangeActions;
  dropTarget: boolean;
  onReorderDrag: (phase: "move" | "end", clientY: number) => void;
}

/** One track's header: grip, name and colour; then mute, solo, record arm (once this build
    records), volume, pan, the automation lanes switch and delete. Narrow headers show the
    sliders compact and leave delete to the context menu. */
function TrackHeader({ row, index, count, height, state, actions, dropTarget, onReorderDrag }: HeaderProps) {
  const pressed = useRef(false);
  const { context } = state;
  const lastError = context.store.lastError.value;
  const error = lastError?.where === trackPlace(row.id) ? lastError.message : null;
  const label = row.name || (row.isBus ? "Bus" : "Track");
  const owner = `track ${label}`;
  const compact = state.headerWidth.value < HEADER_WIDTH.compactBelow;
  const short = height < 56;
  const records = context.store.capabilities.value.canRecordAudio === true;
  const lanesShown = state.lanesShown.value.has(row.id);
  const selected = state.selectedTrack.value === row.id;
  const pan = headerPanOf(row.channelCount >= 2 ? row.channelPans : [row.pan]);
  const ioOpen = state.ioSettings.value?.trackId === row.id;
  const usingBadge = inputUsingBadge(row.inputUsing, row.inputRouting);

  return (
    <li
      class={`track-header ${dropTarget ? "drop-target" : ""} ${row.isBus ? "bus" : ""} ${selected ? "selected" : ""} ${compact ? "compact" : ""}`}
      style={{ height: `${height}px`, borderLeftColor: row.color ? `#${row.color}` : undefined }}
      aria-label={label}
      aria-current={selected ? "true" : undefined}
      tabIndex={0}
      aria-keyshortcuts="Delete ContextMenu"
      onPointerDown={(event) => {
        // Any press in the header makes its track the one Insert > New MIDI Region uses.
        state.currentTrackId.value = row.id;
        if (event.target === event.currentTarget || (event.target as HTMLElement).classList.contains("track-line")) state.selectedTrack.value = row.id;
      }}
      onFocus={(event) => event.target === event.currentTarget && (state.selectedTrack.value = row.id)}
      onFocusIn={() => (state.currentTrackId.value = row.id)}
      onKeyDown={(event) => {
        if (event.target !== event.currentTarget) return;
        if (event.key === "Delete" || event.key === "Backspace") {
          event.preventDefault();
          event.stopPropagation();
          state.askToDeleteTrack(row);
        }
      }}
      onContextMenu={(event) => {
        event.preventDefault();
        state.selectedTrack.value = row.id;
        state.contextMenu.value = { kind: "track", trackId: row.id, at: { x: event.clientX, y: event.clientY }, opener: event.currentTarget as HTMLElement };
      }}
    >
      <div class="track-line">
        <button
          type="button"
          class="grip"
          aria-label={`Reorder ${owner}`}
          aria-keyshortcuts="Alt+ArrowUp Alt+ArrowDown"
          {...tooltip("Drag to reorder (Alt+Up/Down)")}
          onPointerDown={(event) => {
            pressed.current = true;
            capturePointer(event);
          }}
          onPointerMove={(event) => pressed.current && onReorderDrag("move", event.clientY)}
          onPointerUp={(event) => {
            pressed.current = false;
            onReorderDrag("end", event.clientY);
          }}
          onKeyDown={(event) => {
            const step = event.key === "ArrowUp" ? -1 : event.key === "ArrowDown" ? 1 : 0;
            if (!event.altKey || step === 0) return;
            event.preventDefault();
            const target = index + step;
            if (target >= 0 && target < count) void actions.moveTrack(row, target);
          }}
        >
          ⋮⋮
        </button>
        <input
          class="track-name"
          aria-label={`Name of ${owner}`}
          value={row.name}
          onKeyDown={(event) => event.key === "Enter" && (event.currentTarget as HTMLInputElement).blur()}
          onBlur={(event) => {
            const name = (event.currentTarget as HTMLInputElement).value.trim();
            if (name && name !== row.name) void actions.renameTrack(row, name);
            else (event.currentTarget as HTMLInputElement).value = row.name;
          }}
        />
        <input
          type="color"
          class="track-color"
          aria-label={`Colour of ${owner}`}
          value={`#${(row.color ?? "4F9CF9").toLowerCase()}`}
          onChange={(event) => void actions.setTrackColor(row, (event.currentTarget as HTMLInputElement).value)}
        />
      </div>
      <div class="track-line">
        <Toggle label={`Mute ${owner}`} short="M" kind="mute" on={row.isMuted} onToggle={() => actions.toggleMute(row)} />
        <Toggle label={`Solo ${owner}`} short="S" kind="solo" on={row.isSoloed} onToggle={() => actions.toggleSolo(row)} />
        {records && !row.isBus && (
          <Toggle
            label={`Record arm ${owner}`}
            short="R"
            kind="record"
            on={row.isArmed}
            disabledReason={row.isArmed ? null : row.recordEnableRefusal}
            onToggle={() => actions.toggleArm(row)}
          />
        )}
        {records && !row.isBus && (
          <button
            type="button"
            class={`io-button ${ioOpen ? "active" : ""}`}
            aria-label={`I/O Settings for ${label}`}
            aria-haspopup="dialog"
            aria-expanded={ioOpen}
            {...tooltip("Input, output and input monitoring")}
            onClick={(event) => {
              const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
              state.ioSettings.value = ioOpen ? null : { trackId: row.id, x: box.left, y: box.bottom + 4 };
            }}
          >
            I/O
          </button>
        )}
        {usingBadge && (
          <span class="badge input-using" role="status" {...tooltip(usingBadge.explanation)}>
            {usingBadge.text}
          </span>
        )}
        {!short && (
          <>
            <input
              type="range"
              class="track-volume"
              aria-label={`Volume of ${owner}`}
              aria-valuetext={`${row.faderGain.toFixed(1)} dB`}
              {...tooltip(`Volume ${row.faderGain <= -100 ? "-∞" : row.faderGain.toFixed(1)} dB`)}
              min={-60}
              max={6}
              step={0.5}
              value={Math.max(-60, row.faderGain)}
              onChange={(event) => {
                const db = Number((event.currentTarget as HTMLInputElement).value);
                void actions.setGain(row, db <= -60 ? -100 : db);
              }}
            />
            <input
              type="range"
              class="track-pan"
              aria-label={`Pan of ${owner}`}
              aria-valuetext={panText(pan)}
              {...tooltip(`Pan ${panText(pan)} (double-click for the centre)`)}
              min={-1}
              max={1}
              step={0.01}
              value={pan}
              onChange={(event) => void actions.setPan(row, Number((event.currentTarget as HTMLInputElement).value))}
              onDblClick={() => void actions.setPan(row, 0)}
            />
          </>
        )}
        <Toggle label={`Automation lanes of ${owner}`} short="A" kind="lanes" on={lanesShown} onToggle={() => state.toggleLanes(row.id)} />
        {!compact && (
          <button type="button" class="delete-track" aria-label={`Delete ${owner}`} {...tooltip("Delete this track (Delete)")} onClick={() => state.askToDeleteTrack(row)}>
            ✕
          </button>
        )}
      </div>
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
    </li>
  );
}

function Toggle(props: { label: string; short: string; kind: string; on: boolean; disabledReason?: string | null; onToggle: () => unknown }) {
  const reason = props.disabledReason ?? null;
  return (
    <button
      type="button"
      class={`toggle ${props.kind} ${props.on ? "active" : ""}`}
      aria-label={props.label}
      aria-pressed={props.on}
      aria-disabled={reason !== null ? "true" : undefined}
      {...tooltip(reason ?? props.label)}
      onClick={() => reason === null && void props.onToggle()}
    >
      {props.short}
    </button>
  );
}
