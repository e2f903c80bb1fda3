import { useState } from "preact/hooks";
import type { ArrangeActions } from "../arrange/arrangeActions";
import type { ArrangeState } from "../arrange/arrangeState";
import type { Marker } from "../state/types";
import { formatBarsBeats, formatMinutesSeconds, parsePosition, type TempoMap } from "../time/timeline";
import { tooltip } from "../ui/Tooltip";

/** A position typed for a marker: "9:1:000" (bars, beats, ticks) or "0:16.000" (minutes
    and seconds, told apart by the decimal point). */
export function parseMarkerPosition(map: TempoMap, text: string): { ticks: number; millis: number } | null {
  return parsePosition(map, text, text.includes(".")) ?? parsePosition(map, text, !text.includes("."));
}

/** The markers by position, right of the timeline: each with its name and position to type
    into, its time, Go to and Delete; and "Add marker at playhead". */
export function MarkersPanel({ state, actions }: { state: ArrangeState; actions: ArrangeActions }) {
  const { store } = state.context;
  const map = store.tempoMap.value;
  const markers = [...store.markers.value].sort((a, b) => a.position.ticks - b.position.ticks);
  const error = store.lastError.value?.where === "markers" ? store.lastError.value.message : null;
  return (
    <aside class="markers-panel" role="region" aria-label="Markers">
      <div class="markers-head">
        <h2>Markers</h2>
        <button type="button" onClick={() => void actions.addMarker()}>
          Add marker at playhead
        </button>
      </div>
      {markers.length === 0 && <p class="muted">No markers yet.</p>}
      <ol class="marker-rows">
        {markers.map((marker) => (
          <MarkerRow key={marker.id} marker={marker} map={map} state={state} actions={actions} />
        ))}
      </ol>
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
    </aside>
  );
}

function MarkerRow({ marker, map, state, actions }: { marker: Marker; map: TempoMap; state: ArrangeState; actions: ArrangeActions }) {
  const name = marker.name ?? "";
  const owner = `marker ${name}`;
  const [problem, setProblem] = useState<string | null>(null);
  return (
    <li class="marker-row" aria-label={`Marker ${name}`}>
      <input
        class="marker-name-field"
        aria-label={`Name of ${owner}`}
        defaultValue={name}
        key={name}
        onKeyDown={(event) => event.key === "Enter" && (event.currentTarget as HTMLInputElement).blur()}
        onBlur={(event) => {
          const next = (event.currentTarget as HTMLInputElement).value.trim();
          if (next && next !== name) void actions.renameMarker(marker.id, next);
          else (event.currentTarget as HTMLInputElement).value = name;
        }}
      />
      <input
        class="marker-position"
        aria-label={`Position of ${owner}`}
        defaultValue={formatBarsBeats(map, marker.position.ticks)}
        key={`${marker.position.ticks}`}
        {...tooltip("Type bars:beats:ticks (9:1:000) or a time (0:16.000)")}
        onKeyDown={(event) => {
          if (event.key !== "Enter") return;
          const at = parseMarkerPosition(map, (event.currentTarget as HTMLInputElement).value);
          if (!at) return setProblem("Type a position as 9:1:000 or a time as 0:16.000.");
          setProblem(null);
          void actions.moveMarker(marker.id, at.ticks, false);
        }}
      />
      <span class="marker-time">{formatMinutesSeconds(marker.position.millis)}</span>
      <button type="button" aria-label={`Go to ${owner}`} {...tooltip("Move the playhead here")} onClick={() => void state.context.act("markers", () => state.context.api.transport.seek(marker.position))}>
        Go to
      </button>
      <button type="button" aria-label={`Delete ${owner}`} onClick={() => void actions.deleteMarker(marker.id)}>
        ✕
      </button>
      {problem && (
        <p class="error" role="alert">
          {problem}
        </p>
      )}
    </li>
  );
}
