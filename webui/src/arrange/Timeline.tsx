import { takeLabel } from "./takeMenu";
import { capturePointer } from "./pointer";
import { useEffect, useMemo, useRef } from "preact/hooks";
import type { ArrangeActions } from "./arrangeActions";
import type { ArrangeState } from "./arrangeState";
import { fadeLengthAt, movePlacements, trimEndTo, trimStartTo, type DragFrame, type Placement } from "./drag";
import { fadePixels, paletteFrom, type TimelineScene } from "./drawTimeline";
import { analysisLabel } from "../regionjobs/regionAnalyses";
import { progressText, runningJobs } from "../regionjobs/regionJobs";
import { regionJobsFor } from "../regionjobs/regionJobFlows";
import { TimelinePainter } from "./timelinePainter";
import { followPlayhead, msToX, rowIndexAt, scrollBy, xToTicks, visibleRegionRects, zoomHorizontally, zoomVertically, type RegionRect } from "./geometry";
import { formatBarsBeats } from "../time/timeline";
import { cursorFor, fadeHandleXs, hitTestRegions } from "./hitTest";
import type { RegionView } from "./model";
import { loopRangeOf } from "./playhead";
import { selectInBox, selectOnClick, selectOnPress, type Box } from "./selection";
import { snapTicks, snapTicksDown } from "./snap";
import type { MidiWorkspace } from "../midi/midiWorkspace";
import { useCanvas } from "./useCanvas";
import { placePlayheadElement, usePlayheadFrames } from "./usePlayheadFrames";
import { computed, effect, signal } from "@preact/signals";
import { AutomationOverlay } from "../automation/AutomationOverlay";
import type { LaneEditing } from "../automation/laneEditing";
import type { ClipboardActions } from "../clipboard/clipboardActions";
import { tooltip } from "../ui/Tooltip";

type Gesture =
  | { kind: "move"; anchor: RegionView; moving: RegionView[]; x0: number; y0: number; row0: number; placements: Placement[] | null }
  /** The pointer edits an automation lane. */
  | { kind: "lane" }
  /** `grab` is how far the pressed point lies from the edge or handle it moves, so the edge
      does not jump to the pointer on the first move. */
  | { kind: "trimStart" | "trimEnd" | "fadeIn" | "fadeOut"; region: RegionView; x0: number; grab: number; changed: RegionView | null }
  | { kind: "band"; box: Box; base: Set<string> };

const DRAG_THRESHOLD_PX = 3;

/** The timeline canvas: lanes, regions with their waveforms or notes, the playhead; all
    region editing by pointer happens here, and on automation lane rows point editing. */
export function Timeline(props: { state: ArrangeState; actions: ArrangeActions; lanes: LaneEditing; clipboard: ClipboardActions; midi?: MidiWorkspace }) {
  const { state, actions, lanes, clipboard, midi } = props;
  const { context, view } = state;
  const { store } = context;
  const gesture = useRef<Gesture | null>(null);
  const band = useRef(signal<Box | null>(null)).current;
  const size = useRef({ width: 0, height: 0 });

  const frame = (): DragFrame => ({ map: store.tempoMap.value, view: view.value, snap: state.snap.value, rows: state.trackRows.value });
  /** The track index (lanes skipped) of a row of the view: a lane row counts as its track. */
  const trackIndexOf = (displayIndex: number) => {
    const row = state.rows.value[Math.min(displayIndex, state.rows.value.length - 1)];
    const id = row?.lane?.trackId ?? row?.id;
    const index = state.trackRows.value.findIndex((t) => t.id === id);
    return displayIndex >= state.rows.value.length ? state.trackRows.value.length : Math.max(0, index);
  };
  const model = useMemo(() => timelineModel(state), [state]);
  /** Changed a moment after the view stopped scrolling or zooming, for the painter to settle. */
  const settled = useRef(signal(0)).current;
  const painter = useMemo(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const painter: TimelinePainter = new TimelinePainter(() => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        painter.markSettled();
        settled.value++;
      }, SETTLE_DELAY_MS);
    });
    return painter;
  }, [settled]);
  useEffect(() => model.dispose, [model]);
  const rects = () => model.rects.value;
  const palette = useMemo(() => paletteFrom(getComputedStyle(document.documentElement)), []);
  const loop = useMemo(() => loopRangeOf(store.transport), [store]);

  const canvas = useCanvas<TimelineScene>(
    (width, height) => {
      size.current = { width, height };
      if (model.size.peek().width !== width || model.size.peek().height !== height) queueMicrotask(() => (model.size.value = { width, height }));
      const drop = state.fileDrag.value;
      const element = state.timelineElement();
      let dropAt: TimelineScene["drop"] = null;
      if (drop && element) {
        const box = element.getBoundingClientRect();
        const x = drop.clientX - box.left;
        const y = drop.clientY - box.top;
        const t = snapTicks(store.tempoMap.value, xToTicks(store.tempoMap.value, view.value, x), state.snap.value);
        dropAt = { x: msToX(view.value, store.tempoMap.value.ticksToMillis(t)), row: rowIndexAt(view.value, y, state.rows.value.length) };
      }
      const peaksRevision = state.peaks.revision.value + state.liveTakesRevision.value;
      settled.value;
      return {
        width,
        height,
        map: store.tempoMap.value,
        view: view.value,
        rows: state.rows.value,
        index: model.index.value,
        rects: rects(),
        selected: state.selected.value,
        peaksOf: (region) => (region.recording ? state.liveTakes.peaksOf(region.id) : region.clipId ? state.peaks.get(region.clipId, region.peaksFile) : null),
        peaksRevision,
        loop: loop.value,
        // The playhead is an element of its own over the canvas (below), so a playing
        // transport moves it without the canvas changing.
        playheadMs: null,
        band: band.value,
        drop: dropAt,
        palette,
      };
    },
    (ctx, scene) => painter.paint(ctx, scene, window.devicePixelRatio || 1),
  );

  // The playhead: placed on every frame while the transport plays, and whenever the view or
  // the pushed position changes; while following, the view pages on as it nears the edge.
  const playheadLine = useRef<HTMLDivElement>(null);
  usePlayheadFrames(
    state,
    (ms) => {
      const width = size.current.width;
      if (store.transport.peek()?.isPlaying && state.follow.peek() && gesture.current === null && width > 0) {
        const followed = followPlayhead(view.peek(), ms, width);
        if (followed !== view.peek()) view.value = followed;
      }
      if (playheadLine.current) placePlayheadElement(playheadLine.current, Math.round(msToX(view.peek(), ms)), width);
    },
    () => model.size.value,
  );

  const local = (event: PointerEvent | WheelEvent | MouseEvent) => {
    const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
    return { x: event.clientX - box.left, y: event.clientY - box.top };
  };

  const onPointerDown = (event: PointerEvent) => {
    if (event.button !== 0) return;
    const { x, y } = local(event);
    capturePointer(event);
    (event.currentTarget as HTMLElement).focus();
    if (lanes.down(x, y, event.shiftKey)) {
      gesture.current = { kind: "lane" };
      state.selected.value = new Set();
      return;
    }
    const hit = hitTestRegions(rects(), x, y, fadePixels(view.value));

    if (!hit) {
      const base = event.shiftKey ? new Set(state.selected.value) : new Set<string>();
      state.selected.value = base;
      gesture.current = { kind: "band", box: { x0: x, y0: y, x1: x, y1: y }, base };
      return;
    }
    const region = hit.rect.region;
    if (event.altKey) {
      const at = snapTicks(store.tempoMap.value, xToTicks(store.tempoMap.value, view.value, x), state.snap.value);
      state.selected.value = new Set([region.id]);
      void actions.split(at);
      return;
    }
    state.selected.value = hit.zone === "body" ? selectOnPress(state.selected.value, region.id, event.shiftKey) : new Set([region.id]);
    if (hit.zone === "body") {
      const moving = state.regions.value.filter((r) => state.selected.value.has(r.id));
      gesture.current = moving.length
        ? { kind: "move", anchor: region, moving, x0: x, y0: y, row0: trackIndexOf(hit.rect.row), placements: null }
        : null;
    } else {
      const { fadeInPx, fadeOutPx } = fadePixels(view.value)(hit.rect);
      const { fadeInX, fadeOutX } = fadeHandleXs(hit.rect, fadeInPx, fadeOutPx);
      const edgeX = { trimStart: hit.rect.x, trimEnd: hit.rect.x + hit.rect.w, fadeIn: fadeInX, fadeOut: fadeOutX }[hit.zone];
      gesture.current = { kind: hit.zone, region, x0: x, grab: edgeX - x, changed: null };
    }
  };

  const onPointerMove = (event: PointerEvent) => {
    const { x, y } = local(event);
    const g = gesture.current;
    const target = event.currentTarget as HTMLElement;
    if (!g) {
      target.style.cursor = cursorFor(hitTestRegions(rects(), x, y, fadePixels(view.value))?.zone ?? null);
      return;
    }
    if (g.kind === "lane") {
      lanes.move(x, y, event.shiftKey);
      return;
    }
    if (g.kind === "band") {
      g.box = { ...g.box, x1: x, y1: y };
      band.value = g.box;
      state.selected.value = selectInBox(rects(), g.box, g.base);
      return;
    }
    if (g.kind === "move") {
      if (!g.placements && Math.hypot(x - g.x0, y - g.y0) < DRAG_THRESHOLD_PX) return;
      const rowDelta = trackIndexOf(rowIndexAt(view.value, y, state.rows.value.length)) - g.row0;
      g.placements = movePlacements(g.moving, g.anchor, x - g.x0, rowDelta, frame());
      const byId = state.regionsById.value;
      state.preview.value = new Map(
        g.placements.map((p) => [p.regionId, { ...byId.get(p.regionId)!, trackId: p.trackId, startTicks: p.startTicks, endTicks: p.endTicks }]),
      );
      return;
    }
    if (g.changed === null && Math.abs(x - g.x0) < DRAG_THRESHOLD_PX) return;
    g.changed = edgeEdit(g.kind, g.region, x + g.grab, frame());
    state.preview.value = new Map([[g.region.id, g.changed]]);
  };

  const onPointerUp = async (event: PointerEvent) => {
    const g = gesture.current;
    gesture.current = null;
    band.value = null;
    if (!g) return;
    if (g.kind === "lane") {
      await lanes.up();
      return;
    }
    if (g.kind === "move") {
      if (!g.placements) state.selected.value = selectOnClick(state.selected.value, g.anchor.id, event.shiftKey);
      // Ctrl held at the release: the regions are copied there instead of moved.
      else if (event.ctrlKey) await clipboard.copyTo(g.placements);
      else await actions.applyMoves(g.placements);
    } else if (g.kind !== "band" && g.changed) {
      const r = g.changed;
      if (g.kind === "trimStart") await actions.trimStart(g.region, { startTicks: r.startTicks, clipStartOffsetMillis: r.notes ? null : r.offsetMillis });
      else if (g.kind === "trimEnd") await actions.trimEnd(g.region, r.endTicks);
      else if (g.kind === "fadeIn") {
        const crossfade = g.region.adjacentLeftId !== null;
        await actions.setFadeIn(g.region, crossfade ? r.crossfadeInMillis : r.fadeInMillis, crossfade);
      } else await actions.setFadeOut(g.region, r.fadeOutMillis);
    }
    state.preview.value = null;
  };

  /** With the timeline focused, arrows scroll (a lane, a tenth of the width); with Ctrl
      they zoom: up and down the lanes' height, left and right the time. */
  const onKeyDown = (event: KeyboardEvent) => {
    const { width, height } = size.current;
    const contentHeight = state.rows.value.length * view.value.laneHeight + view.value.laneHeight;
    const step = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[event.key];
    if (!step || event.altKey) return;
    if (event.shiftKey) {
      // Shift+arrows nudge the selected automation points.
      if (lanes.nudge(event.key)) event.preventDefault();
      return;
    }
    event.preventDefault();
    const [dx, dy] = step;
    if (event.ctrlKey || event.metaKey)
      view.value = dy !== 0 ? zoomVertically(view.value, dy < 0 ? 1.25 : 0.8, 0) : zoomHorizontally(view.value, dx > 0 ? 1.5 : 1 / 1.5, width / 2);
    else view.value = scrollBy(view.value, dx * width * 0.1, dy * view.value.laneHeight, contentHeight, height);
  };

  const onWheel = (event: WheelEvent) => {
    event.preventDefault();
    const { x, y } = local(event);
    const factor = event.deltaY < 0 ? 1.2 : 1 / 1.2;
    if (event.ctrlKey && (event.shiftKey || event.altKey)) view.value = zoomVertically(view.value, factor, y);
    else if (event.ctrlKey) view.value = zoomHorizontally(view.value, factor, x);
    else {
      const [dx, dy] = event.shiftKey ? [event.deltaY, 0] : [event.deltaX, event.deltaY];
      const contentHeight = state.rows.value.length * view.value.laneHeight + view.value.laneHeight;
      view.value = scrollBy(view.value, dx, dy, contentHeight, size.current.height);
    }
  };

  return (
    <div class="timeline-area">
    <canvas
      ref={(element) => {
        canvas.current = element;
        state.setTimelineElement(element);
      }}
      class="timeline"
      tabIndex={0}
      role="application"
      aria-label="Timeline"
      aria-roledescription="timeline"
      {...tooltip("Drag regions to move them (Ctrl to copy), their edges to trim, the top handles to fade; right-click for more. Arrows scroll, Ctrl+arrows zoom; on a lane, click the line to add a point.")}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={() => {
        if (gesture.current?.kind === "lane") void lanes.up();
        gesture.current = null;
        band.value = null;
        state.preview.value = null;
      }}
      onWheel={onWheel}
      onKeyDown={onKeyDown}
      aria-keyshortcuts="ArrowLeft ArrowRight ArrowUp ArrowDown Control+ArrowUp Control+ArrowDown Control+ArrowLeft Control+ArrowRight"
      onContextMenu={(event) => {
        event.preventDefault();
        const { x, y } = local(event);
        const hit = hitTestRegions(rects(), x, y, fadePixels(view.value));
        if (!hit) return;
        if (!state.selected.value.has(hit.rect.region.id)) state.selected.value = new Set([hit.rect.region.id]);
        state.contextMenu.value = {
          kind: "regions",
          at: { x: event.clientX, y: event.clientY },
          pointerTicks: xToTicks(store.tempoMap.value, view.value, x),
          opener: event.currentTarget as HTMLElement,
        };
      }}
      onDblClick={(event) => {
        if (lanes.removeAt(local(event).x, local(event).y)) return;
        const hit = hitTestRegions(rects(), local(event).x, local(event).y, fadePixels(view.value));
        if (hit) {
          // A MIDI region opens in the MIDI editor.
          if (hit.rect.region.notes !== null) {
            state.selected.value = new Set([hit.rect.region.id]);
            context.commands.run("edit.openInMidiEditor");
          }
          return;
        }
        const { x, y } = local(event);
        const map = store.tempoMap.value;
        const ticks = xToTicks(map, view.value, x);
        // Empty space on an instrument track gets a one-bar MIDI region in the grid step clicked.
        const row = state.rows.value[rowIndexAt(view.value, y, state.rows.value.length)];
        if (midi && row && row.type === "midi" && !row.isBus) {
          void midi.createRegion(row.id, snapTicksDown(map, ticks, state.snap.value));
          return;
        }
        void actions.seek(ticks);
      }}
    />
    <div ref={playheadLine} class="timeline-playhead" aria-hidden="true" />
    <AutomationOverlay state={state} editing={lanes} />
    <RegionOptions state={state} rects={model.named.value} size={size.current} />
    </div>
  );
}

/** The regions as drawn: the listed ones, or a drag's preview of them. */
function timelineModel(state: ArrangeState) {
  const { store } = state.context;
  const index = computed(() => {
    const preview = state.preview.value;
    const indexed = state.indexed.value;
    return preview ? state.previewIndex(preview) : indexed.index;
  });
  const size = signal({ width: 0, height: 0 });
  const rects = computed(() => visibleRegionRects(index.value, store.tempoMap.value, state.view.value, size.value.width, size.value.height));

  // The named regions follow the drawn ones once the view rests, so scrolling and zooming
  // do not lay out hundreds of elements every frame.
  const named = signal<readonly RegionRect[]>([]);
  let pending: ReturnType<typeof setTimeout> | undefined;
  const stop = effect(() => {
    const latest = rects.value;
    clearTimeout(pending);
    pending = setTimeout(() => (named.value = latest), NAMING_DELAY_MS);
  });
  return { index, rects, size, named, dispose: () => (stop(), clearTimeout(pending)) };
}

const NAMING_DELAY_MS = 120;

/** How long the view rests before the painter draws it whole again after scrolling or zooming. */
const SETTLE_DELAY_MS = 120;

/** The most regions the timeline names to assistive technology at once (those on screen). */
const MAX_NAMED_REGIONS = 300;

/** The regions on screen as a list box over the canvas: each option lies exactly over its
    region, so it can be found by role and name and its place read; the canvas below still
    takes every pointer event. Arrow keys move the selection along the list. */
function RegionOptions({ state, rects, size }: { state: ArrangeState; rects: readonly RegionRect[]; size: { width: number; height: number } }) {
  const map = state.context.store.tempoMap.value;
  const rows = state.rows.value;
  const selected = state.selected.value;
  const regionJobs = regionJobsFor(state.context);
  const analyses = regionJobs.analyses.value;
  const jobs = runningJobs(regionJobs.jobs.value);
  const visible = rects.filter((r) => r.x < size.width && r.x + r.w > 0 && r.y < size.height && r.y + r.h > 0).slice(0, MAX_NAMED_REGIONS);

  const step = (by: number) => {
    if (visible.length === 0) return;
    const current = visible.findIndex((r) => selected.has(r.region.id));
    const next = visible[Math.min(visible.length - 1, Math.max(0, current < 0 ? 0 : current + by))];
    state.selected.value = new Set([next.region.id]);
  };

  return (
    <ul
      class="region-options"
      role="listbox"
      aria-label="Regions"
      aria-multiselectable="true"
      tabIndex={0}
      onKeyDown={(event) => {
        if (event.key === "ArrowRight" || event.key === "ArrowDown") step(1);
        else if (event.key === "ArrowLeft" || event.key === "ArrowUp") step(-1);
        else if (event.key === "Enter" && state.context.commands.isEnabled("edit.openInMidiEditor")) state.context.commands.run("edit.openInMidiEditor");
        else return;
        event.preventDefault();
      }}
      aria-keyshortcuts="ArrowLeft ArrowRight ArrowUp ArrowDown Enter"
    >
      {visible.map((rect) => {
        const r = rect.region;
        const track = rows[rect.row]?.name ?? "";
        const take = takeLabel(r);
        const label = `${track} region at ${formatBarsBeats(map, r.startTicks)}${r.muted ? ", muted" : ""}${r.loopEnabled ? ", looping" : ""}${take ? `, ${take.toLowerCase()}` : ""}`;
        const analysis = analysisLabel(analyses.get(r.id));
        const job = jobs.find((j) => j.regionId === r.id);
        return (
          <li
            key={r.id}
            role="option"
            aria-selected={selected.has(r.id)}
            aria-label={analysis ? `${label}, ${analysis}` : label}
            aria-busy={job ? true : undefined}
            {...(job ? { "aria-description": progressText(job) } : {})}
            data-region-id={r.id}
            style={{ left: `${rect.x}px`, top: `${rect.y}px`, width: `${rect.w}px`, height: `${rect.h}px` }}
          >
            {take && (
              <span class="region-take" aria-hidden="true">
                {take}
              </span>
            )}
            {analysis && <span class="region-analysis">{analysis}</span>}
            {job && <span class={`region-job-bar${job.fraction === null ? " indeterminate" : ""}`} style={{ width: `${(job.fraction ?? 1) * 100}%` }} />}
          </li>
        );
      })}
    </ul>
  );
}

/** A region as a drag of one of its edges or fade handles to x would leave it. */
function edgeEdit(kind: "trimStart" | "trimEnd" | "fadeIn" | "fadeOut", region: RegionView, x: number, frame: DragFrame): RegionView {
  switch (kind) {
    case "trimStart": {
      const trim = trimStartTo(region, x, frame);
      return { ...region, startTicks: trim.startTicks, offsetMillis: trim.clipStartOffsetMillis ?? region.offsetMillis };
    }
    case "trimEnd":
      return { ...region, endTicks: trimEndTo(region, x, frame) };
    case "fadeIn": {
      const ms = fadeLengthAt(region, "in", x, frame);
      return region.adjacentLeftId !== null ? { ...region, crossfadeInMillis: ms } : { ...region, fadeInMillis: ms };
    }
    case "fadeOut":
      return { ...region, fadeOutMillis: fadeLengthAt(region, "out", x, frame) };
  }
}
