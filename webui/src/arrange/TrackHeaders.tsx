import { capturePointer } from "./pointer";
import { effect } from "@preact/signals";
import { useEffect, useRef, useState } from "preact/hooks";
import { trackPlace, type ArrangeActions } from "./arrangeActions";
import type { ArrangeState } from "./arrangeState";
import { rowIndexAt } from "./geometry";
import type { TrackRow } from "./model";

/** The track headers left of the timeline, one per lane, scrolled with it. */
export function TrackHeaders({ state, actions }: { state: ArrangeState; actions: ArrangeActions }) {
  const laneHeight = state.laneHeight.value;
  const rows = state.rows.value;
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

  /** The index a header dragged to clientY lands on. */
  const targetAt = (clientY: number) => {
    const top = list.current?.parentElement?.getBoundingClientRect().top ?? 0;
    return Math.min(rows.length - 1, rowIndexAt(state.view.peek(), clientY - top, rows.length));
  };

  return (
    <div class="track-headers">
      <ul ref={list} role="list" aria-label="Tracks" style={{ transform: `translateY(${-state.scrollY.peek()}px)` }}>
        {rows.map((row, index) => (
          <TrackHeader
            key={row.id}
            row={row}
            index={index}
            count={rows.length}
            height={laneHeight}
            state={state}
            actions={actions}
            dropTarget={dragging && dragging.target === index && dragging.id !== row.id}
            onReorderDrag={(phase, clientY) => {
              if (phase === "move") setDragging({ id: row.id, target: targetAt(clientY) });
              else {
                const target = dragging?.target ?? index;
                setDragging(null);
                if (target !== index) void actions.moveTrack(row, target);
              }
            }}
          />
        ))}
      </ul>
    </div>
  );
}

interface HeaderProps {
  row: TrackRow;
  index: number;
  count: number;
  height: number;
  state: ArrangeState;
  actions: ArrangeActions;
  dropTarget: boolean | null;
  onReorderDrag: (phase: "move" | "end", clientY: number) => void;
}

function TrackHeader({ row, index, count, height, state, actions, dropTarget, onReorderDrag }: HeaderProps) {
  const [confirming, setConfirming] = useState(false);
  const pressed = useRef(false);
  const lastError = state.context.store.lastError.value;
  const error = lastError?.where === trackPlace(row.id) ? lastError.message : null;
  const label = row.name || (row.isBus ? "Bus" : "Track");
  const compact = height < 56;

  return (
    <li
      class={`track-header ${dropTarget ? "drop-target" : ""} ${row.isBus ? "bus" : ""}`}
      style={{ height: `${height}px`, borderLeftColor: row.color ? `#${row.color}` : undefined }}
      aria-label={label}
    >
      <div class="track-line">
        <button
          type="button"
          class="grip"
          aria-label={`Reorder ${label}`}
          title="Drag to reorder (Alt+Up/Down)"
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
          aria-label="Track name"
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
          aria-label="Track colour"
          value={`#${(row.color ?? "4F9CF9").toLowerCase()}`}
          onChange={(event) => void actions.setTrackColor(row, (event.currentTarget as HTMLInputElement).value)}
        />
      </div>
      <div class="track-line">
        <Toggle label="Mute" short="M" on={row.isMuted} onToggle={() => actions.toggleMute(row)} />
        <Toggle label="Solo" short="S" on={row.isSoloed} onToggle={() => actions.toggleSolo(row)} />
        {!row.isBus && (
          <Toggle
            label="Record arm"
            short="R"
            on={row.isArmed}
            disabled
            title="Arming tracks for recording comes with track inputs; this version records nothing from here."
            onToggle={() => {}}
          />
        )}
        {!compact && (
          <>
            <input
              type="range"
              class="track-volume"
              aria-label="Volume"
              aria-valuetext={`${row.faderGain.toFixed(1)} dB`}
              title={`Volume ${row.faderGain.toFixed(1)} dB`}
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
              aria-label="Pan"
              aria-valuetext={panText(row.pan)}
              title={`Pan ${panText(row.pan)}`}
              min={-1}
              max={1}
              step={0.01}
              value={row.pan}
              onChange={(event) => void actions.setPan(row, Number((event.currentTarget as HTMLInputElement).value))}
              onDblClick={() => void actions.setPan(row, 0)}
            />
          </>
        )}
        {confirming ? (
          <span class="confirm" role="alertdialog" aria-label={`Delete ${label}?`}>
            <span>Delete?</span>
            <button type="button" class="danger" onClick={() => (setConfirming(false), void actions.deleteTrack(row))}>
              Delete
            </button>
            <button type="button" onClick={() => setConfirming(false)} ref={(b) => b?.focus()}>
              Keep
            </button>
          </span>
        ) : (
          <button type="button" aria-label={`Delete ${label}`} title="Delete…" onClick={() => setConfirming(true)}>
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

function Toggle(props: { label: string; short: string; on: boolean; disabled?: boolean; title?: string; onToggle: () => unknown }) {
  return (
    <button
      type="button"
      class={`toggle ${props.on ? "active" : ""}`}
      aria-label={props.label}
      aria-pressed={props.on}
      title={props.title ?? props.label}
      disabled={props.disabled}
      onClick={() => void props.onToggle()}
    >
      {props.short}
    </button>
  );
}

export function panText(pan: number): string {
  if (Math.abs(pan) < 0.005) return "centre";
  return `${Math.round(Math.abs(pan) * 100)}% ${pan < 0 ? "left" : "right"}`;
}
