import { capturePointer } from "./pointer";
import { signal } from "@preact/signals";
import { useMemo, useRef, useState } from "preact/hooks";
import type { Marker } from "../state/types";
import type { ArrangeActions } from "./arrangeActions";
import type { ArrangeState } from "./arrangeState";
import { drawRuler, type RulerScene } from "./drawRuler";
import { paletteFrom } from "./drawTimeline";
import { msToX, xToMs, xToTicks } from "./geometry";
import { loopRangeOf } from "./playhead";
import { useCanvas } from "./useCanvas";
import { placePlayheadElement, usePlayheadFrames } from "./usePlayheadFrames";

/** The ruler: bars and beats after the tempo and time signature, the loop range (drag in
    the upper strip to set it), the markers, and a click to move the playhead. */
export function Ruler({ state, actions }: { state: ArrangeState; actions: ArrangeActions }) {
  const { store } = state.context;
  const loopDrag = useRef(signal<{ fromMs: number; toMs: number } | null>(null)).current;
  const press = useRef<{ x: number; upper: boolean } | null>(null);

  // The theme's colours, read once: reading styles in every frame costs a style pass.
  const palette = useMemo(() => {
    const style = getComputedStyle(document.documentElement);
    return { ...paletteFrom(style), text: style.getPropertyValue("--text-muted").trim() || "#8fa1b3" };
  }, []);
  // The pushes of a playing transport move its position alone: the ruler is drawn again
  // when looping is switched, not on each of them.
  const loopRange = useMemo(() => loopRangeOf(store.transport), [store]);
  const canvas = useCanvas<RulerScene>(
    (width, height) => {
      const dragged = loopDrag.value;
      const looping = loopRange.value !== null;
      const range = dragged ? { startMs: Math.min(dragged.fromMs, dragged.toMs), endMs: Math.max(dragged.fromMs, dragged.toMs) } : state.loopRange.value;
      return {
        width,
        height,
        map: store.tempoMap.value,
        view: state.view.value,
        loop: range ? { ...range, enabled: dragged !== null || looping } : null,
        palette,
      };
    },
    drawRuler,
  );
  // The playhead's mark is an element of its own over the canvas, so a playing transport
  // moves it without the ruler being drawn again; the ruler clips it at its edges.
  const playheadMark = useRef<HTMLDivElement>(null);
  usePlayheadFrames(state, (ms) => {
    if (playheadMark.current) placePlayheadElement(playheadMark.current, Math.round(msToX(state.view.peek(), ms)), Infinity);
  });

  const localX = (event: PointerEvent) => event.clientX - (event.currentTarget as HTMLElement).getBoundingClientRect().left;

  return (
    <div class="ruler" role="group" aria-label="Ruler">
      <canvas
        ref={canvas}
        class="ruler-canvas"
        role="slider"
        aria-label="Playhead position"
        aria-valuemin={0}
        aria-valuenow={Math.round(store.transport.value?.position.millis ?? 0)}
        aria-valuetext={`${Math.round(store.transport.value?.position.millis ?? 0)} ms`}
        data-tooltip="Click to move the playhead; drag in the upper strip to set the loop range"
        onPointerDown={(event) => {
          const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
          capturePointer(event);
          press.current = { x: localX(event), upper: event.clientY - box.top < box.height / 2 };
        }}
        onPointerMove={(event) => {
          const p = press.current;
          if (!p?.upper || Math.abs(localX(event) - p.x) < 3) return;
          const view = state.view.value;
          loopDrag.value = { fromMs: xToMs(view, p.x), toMs: xToMs(view, localX(event)) };
        }}
        onPointerUp={(event) => {
          if (!press.current) return;
          const dragged = loopDrag.value;
          press.current = null;
          loopDrag.value = null;
          const map = store.tempoMap.value;
          if (dragged) void actions.setLoop(map.millisToTicks(Math.max(0, dragged.fromMs)), map.millisToTicks(Math.max(0, dragged.toMs)));
          else void actions.seek(xToTicks(map, state.view.value, localX(event)));
        }}
      />
      <div ref={playheadMark} class="ruler-playhead" aria-hidden="true" />
      {store.markers.value.map((marker) => (
        <MarkerFlag key={marker.id} marker={marker} state={state} actions={actions} />
      ))}
    </div>
  );
}

function MarkerFlag({ marker, state, actions }: { marker: Marker; state: ArrangeState; actions: ArrangeActions }) {
  const [editing, setEditing] = useState(false);
  const [dragX, setDragX] = useState<number | null>(null);
  const press = useRef<{ clientX: number; x: number } | null>(null);
  const name = marker.name ?? "";
  const x = dragX ?? msToX(state.view.value, marker.position.millis);

  if (editing)
    return (
      <input
        class="marker-name"
        style={{ left: `${x}px` }}
        aria-label={`Name of marker ${name}`}
        value={name}
        ref={(input) => input?.focus()}
        onKeyDown={(event) => {
          if (event.key === "Enter") (event.currentTarget as HTMLInputElement).blur();
          if (event.key === "Escape") setEditing(false);
        }}
        onBlur={(event) => {
          const next = (event.currentTarget as HTMLInputElement).value.trim();
          setEditing(false);
          if (next && next !== name) void actions.renameMarker(marker.id, next);
        }}
      />
    );

  return (
    <button
      type="button"
      class="marker"
      style={{ left: `${x}px` }}
      aria-label={`Marker ${name}`}
      data-tooltip="Drag to move, double-click or Enter to rename, Delete to remove"
      aria-keyshortcuts="Enter Delete"
      onPointerDown={(event) => {
        event.stopPropagation();
        capturePointer(event);
        press.current = { clientX: event.clientX, x };
      }}
      onPointerMove={(event) => {
        const p = press.current;
        if (p && Math.abs(event.clientX - p.clientX) >= 3) setDragX(p.x + event.clientX - p.clientX);
      }}
      onPointerUp={() => {
        press.current = null;
        if (dragX !== null) void actions.moveMarker(marker.id, xToTicks(state.context.store.tempoMap.value, state.view.value, dragX));
        setDragX(null);
      }}
      onDblClick={() => setEditing(true)}
      onKeyDown={(event) => {
        if (event.key === "Enter" || event.key === "F2") {
          event.preventDefault();
          setEditing(true);
        } else if (event.key === "Delete" || event.key === "Backspace") {
          event.preventDefault();
          event.stopPropagation();
          void actions.deleteMarker(marker.id);
        }
      }}
    >
      {name}
    </button>
  );
}
