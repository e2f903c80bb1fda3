import { computed, effect, signal, type ReadonlySignal } from "@preact/signals";
import { useEffect, useMemo, useRef } from "preact/hooks";
import { capturePointer } from "../arrange/pointer";
import { useCanvas } from "../arrange/useCanvas";
import { formatBarsBeats } from "../time/timeline";
import type { EditorActions } from "./editorActions";
import type { EditorState } from "./editorState";
import { drawPianoRoll, rollPaletteFrom, type RollScene } from "./drawPianoRoll";
import { draggedNotes, resizedNote } from "./gestures";
import { contentGridOrigin, contentTicksOf, editableContentRange, withNotesPutIn, type MidiNote, type MidiRegion } from "./model";
import { noteName } from "./noteNames";
import {
  hitTestNotes,
  noteKey,
  notesInBox,
  regionAt,
  scrollRoll,
  visibleNoteRects,
  xToTicks,
  yToPitch,
  zoomPitch,
  zoomTime,
  type NoteRect,
} from "./rollGeometry";
import { tooltip } from "../ui/Tooltip";

type Box = { x0: number; y0: number; x1: number; y1: number };

type Gesture =
  | { kind: "move"; region: MidiRegion; notes: MidiNote[]; anchor: MidiNote; x0: number; y0: number; moved: boolean; shift: boolean }
  | { kind: "resize"; region: MidiRegion; notes: MidiNote[]; note: MidiNote; grabTicks: number }
  | { kind: "draw"; region: MidiRegion; note: MidiNote; x0: number }
  | { kind: "erase"; found: Map<string, { region: MidiRegion; notes: Map<string, MidiNote> }> }
  | { kind: "band"; box: Box; base: ReadonlySet<string> };

const DRAG_THRESHOLD_PX = 3;
const NAMING_DELAY_MS = 120;
const MAX_NAMED_NOTES = 300;

/** The note area: notes of the open regions over the pitch rows and the grid. Every
    gesture ends in one command at pointer up; while it lasts the editor draws what it would
    leave. */
export function PianoRoll({ editor, actions, playheadTicks }: { editor: EditorState; actions: EditorActions; playheadTicks: ReadonlySignal<number | null> }) {
  const gesture = useRef<Gesture | null>(null);
  /** Notes as the gesture under way would leave them, per region. */
  const draft = editor.noteDraft;
  const band = useRef(signal<Box | null>(null)).current;
  const size = useRef(signal({ width: 0, height: 0 })).current;
  const palette = useMemo(() => rollPaletteFrom(getComputedStyle(document.documentElement)), []);

  const model = useMemo(() => rollModel(editor, size), [editor, size]);
  useEffect(() => model.dispose, [model]);
  // A roll closed during a gesture leaves no draft behind for the lanes.
  useEffect(() => () => void (draft.value = null), [draft]);

  const canvas = useCanvas<RollScene>(
    (width, height) => {
      if (size.peek().width !== width || size.peek().height !== height) queueMicrotask(() => (size.value = { width, height }));
      return {
        width,
        height,
        map: editor.tempoMap.value,
        view: editor.view.value,
        regions: model.shown.value,
        targetRegionId: model.shown.value.length > 1 ? editor.targetRegionId.value : null,
        rects: model.rects.value,
        selected: editor.selected.value,
        stepTicks: editor.gridTicks.value,
        playheadTicks: playheadTicks.value,
        band: band.value,
        palette,
      };
    },
    // The scene reads the playhead, so each new position draws one frame: no frame loop,
    // which would draw every note again on every frame while the transport merely exists.
    drawPianoRoll,
  );

  const local = (event: MouseEvent) => {
    const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
    return { x: event.clientX - box.left, y: event.clientY - box.top };
  };
  /** The region and content tick under x. */
  const placeAt = (x: number) => {
    const t = xToTicks(editor.tempoMap.value, editor.view.value, x);
    const region = regionAt(model.shown.value, t, editor.targetRegionId.value) ?? model.shown.value.find((r) => r.id === editor.targetRegionId.value) ?? model.shown.value[0] ?? null;
    return region ? { region, content: contentTicksOf(region, t) } : null;
  };
  const selectedOf = (region: MidiRegion) => region.notes.filter((n) => editor.selected.value.has(noteKey(region.id, n.id)));
  // The draft lists the notes as the edit's expected result will, so they compare quickly.
  const showDraft = (region: MidiRegion, changed: MidiNote[]) => (draft.value = new Map([[region.id, withNotesPutIn(region.notes, changed)]]));

  const onPointerDown = (event: PointerEvent) => {
    if (event.button !== 0) return;
    (event.currentTarget as HTMLElement).focus();
    capturePointer(event);
    const { x, y } = local(event);
    const hit = hitTestNotes(model.rects.value, x, y);
    const tool = editor.tool.value;

    if (tool === "eraser") {
      const found = new Map<string, { region: MidiRegion; notes: Map<string, MidiNote> }>();
      gesture.current = { kind: "erase", found };
      if (hit) eraseAt(found, hit.rect);
      return;
    }

    if (hit) {
      const { region, note } = hit.rect;
      editor.targetRegionId.value = region.id;
      const key = noteKey(region.id, note.id);
      if (!editor.selected.value.has(key)) editor.selected.value = event.shiftKey ? new Set([...editor.selected.value, key]) : new Set([key]);
      const notes = selectedOf(editor.regionsById.value.get(region.id) ?? region);
      if (hit.zone === "end") {
        const end = note.startTicks + note.durationTicks;
        gesture.current = { kind: "resize", region, notes: notes.length ? notes : [note], note, grabTicks: end - (placeAt(x)?.content ?? end) };
      } else {
        gesture.current = { kind: "move", region, notes: notes.length ? notes : [note], anchor: note, x0: x, y0: y, moved: false, shift: event.shiftKey };
        editor.preview.start(region.trackId, note.pitch, note.velocity);
      }
      return;
    }

    const place = placeAt(x);
    if (tool === "pencil" && place) {
      editor.targetRegionId.value = place.region.id;
      const step = editor.step.value;
      const range = editableContentRange(place.region);
      const origin = contentGridOrigin(place.region, step);
      const start = Math.max(range.from, step === null ? place.content : origin + Math.floor((place.content - origin) / step + 1e-9) * step);
      const note: MidiNote = { id: "", pitch: yToPitch(editor.view.value, y), startTicks: start, durationTicks: editor.lastLength.value, velocity: 100, channel: 0, muted: false };
      gesture.current = { kind: "draw", region: place.region, note, x0: x };
      showDraft(place.region, [{ ...note, id: "drawing" }]);
      return;
    }

    const base = event.shiftKey ? editor.selected.value : new Set<string>();
    editor.selected.value = base;
    gesture.current = { kind: "band", box: { x0: x, y0: y, x1: x, y1: y }, base };
  };

  const eraseAt = (found: Map<string, { region: MidiRegion; notes: Map<string, MidiNote> }>, rect: NoteRect) => {
    const entry = found.get(rect.region.id) ?? { region: rect.region, notes: new Map() };
    entry.notes.set(rect.note.id, rect.note);
    found.set(rect.region.id, entry);
    const region = editor.regionsById.value.get(rect.region.id) ?? rect.region;
    draft.value = new Map([...found].map(([id, e]) => [id, (id === region.id ? region : e.region).notes.filter((n) => !e.notes.has(n.id))]));
  };

  const onPointerMove = (event: PointerEvent) => {
    const { x, y } = local(event);
    const g = gesture.current;
    const target = event.currentTarget as HTMLElement;
    if (!g) {
      const hit = hitTestNotes(model.rects.value, x, y);
      target.style.cursor = editor.tool.value === "eraser" ? "crosshair" : hit?.zone === "end" ? "ew-resize" : hit ? "grab" : editor.tool.value === "pencil" ? "copy" : "default";
      return;
    }
    const map = editor.tempoMap.value;
    const view = editor.view.value;
    switch (g.kind) {
      case "band": {
        g.box = { ...g.box, x1: x, y1: y };
        band.value = g.box;
        editor.selected.value = new Set([...g.base, ...notesInBox(model.rects.value, g.box)]);
        return;
      }
      case "erase": {
        const hit = hitTestNotes(model.rects.value, x, y);
        if (hit) eraseAt(g.found, hit.rect);
        return;
      }
      case "move": {
        if (!g.moved && Math.hypot(x - g.x0, y - g.y0) < DRAG_THRESHOLD_PX) return;
        g.moved = true;
        const dx = xToTicks(map, view, x) - xToTicks(map, view, g.x0);
        const dPitch = yToPitch(view, y) - yToPitch(view, g.y0);
        const step = editor.step.value;
        const moved = draggedNotes(g.notes, g.anchor, dx, dPitch, step, editableContentRange(g.region).from, contentGridOrigin(g.region, step));
        showDraft(g.region, moved);
        const anchor = moved.find((n) => n.id === g.anchor.id);
        if (anchor && g.notes.length === 1) editor.preview.start(g.region.trackId, anchor.pitch, anchor.velocity);
        return;
      }
      case "resize": {
        const place = placeAt(x);
        if (!place) return;
        const step = editor.step.value;
        const origin = contentGridOrigin(g.region, step);
        const delta = place.content + g.grabTicks - (g.note.startTicks + g.note.durationTicks);
        showDraft(g.region, g.notes.map((n) => resizedNote(n, n.startTicks + n.durationTicks + delta, step, origin)));
        return;
      }
      case "draw": {
        const place = placeAt(x);
        if (!place || place.region.id !== g.region.id) return;
        const step = editor.step.value;
        const drawnEnd = Math.max(place.content, g.note.startTicks + (step ?? 1));
        const length = x - g.x0 < DRAG_THRESHOLD_PX ? editor.lastLength.value : resizedNote(g.note, drawnEnd, step, contentGridOrigin(g.region, step)).durationTicks;
        g.note = { ...g.note, durationTicks: length };
        showDraft(g.region, [{ ...g.note, id: "drawing" }]);
        return;
      }
    }
  };

  const onPointerUp = async () => {
    const g = gesture.current;
    gesture.current = null;
    band.value = null;
    if (!g) return;
    const changed = draft.peek();
    try {
      switch (g.kind) {
        case "move":
          editor.preview.stop();
          if (!g.moved) {
            if (!g.shift) editor.selected.value = new Set([noteKey(g.region.id, g.anchor.id)]);
            return;
          }
          await sendDraft(g.region, g.notes, changed, "move");
          return;
        case "resize": {
          const after = changed?.get(g.region.id);
          const resized = after?.find((n) => n.id === g.note.id);
          if (resized) editor.lastLength.value = resized.durationTicks;
          await sendDraft(g.region, g.notes, changed, "resize");
          return;
        }
        case "draw":
          editor.lastLength.value = g.note.durationTicks;
          await actions.drawExact(g.region, g.note);
          return;
        case "erase":
          for (const { region, notes } of g.found.values()) await actions.erase(region, [...notes.values()]);
          return;
        case "band":
          return;
      }
    } finally {
      draft.value = null;
    }
  };

  /** The notes a gesture took (`notes`) that its draft of the region changed, as one command. */
  const sendDraft = async (region: MidiRegion, notes: readonly MidiNote[], changed: ReadonlyMap<string, MidiNote[]> | null, what: "move" | "resize") => {
    const after = changed?.get(region.id);
    if (!after) return;
    const before = new Map(notes.map((n) => [n.id, n]));
    const differing = after.filter((n) => {
      const b = before.get(n.id);
      return b !== undefined && (b.startTicks !== n.startTicks || b.pitch !== n.pitch || b.durationTicks !== n.durationTicks);
    });
    if (differing.length === 0) return;
    const label = what === "resize" ? "Change note length" : differing.length > 1 ? "Move notes" : "Move note";
    await actions.change(region, differing, label);
  };

  const onDblClick = (event: MouseEvent) => {
    const { x, y } = local(event);
    if (editor.tool.value !== "pointer" || hitTestNotes(model.rects.value, x, y)) return;
    const place = placeAt(x);
    if (place) void actions.draw(place.region, yToPitch(editor.view.value, y), place.content);
  };

  const onWheel = (event: WheelEvent) => {
    event.preventDefault();
    const { x, y } = local(event);
    const factor = event.deltaY < 0 ? 1.2 : 1 / 1.2;
    const view = editor.view.value;
    if (event.ctrlKey && (event.shiftKey || event.altKey)) editor.view.value = zoomPitch(view, factor, y);
    else if (event.ctrlKey) editor.view.value = zoomTime(view, factor, x);
    else {
      const [dx, dy] = event.shiftKey ? [event.deltaY, 0] : [event.deltaX, event.deltaY];
      editor.view.value = scrollRoll(view, dx, dy, size.peek().height);
    }
  };

  return (
    <div class="piano-roll-area">
      <canvas
        ref={canvas}
        class="piano-roll"
        tabIndex={0}
        role="application"
        aria-label="Piano roll"
        aria-roledescription="piano roll"
        aria-keyshortcuts="Delete ArrowLeft ArrowRight ArrowUp ArrowDown Shift+ArrowUp Shift+ArrowDown Shift+ArrowLeft Shift+ArrowRight Q Control+A Control+D"
        {...tooltip("Click a note to select it, drag it to move it and its right end to change its length. Double-click or use the pencil to draw. Arrows move, Shift+arrows change octave and length, Q quantises.")}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={() => {
          gesture.current = null;
          band.value = null;
          draft.value = null;
          editor.preview.stop();
        }}
        onDblClick={onDblClick}
        onWheel={onWheel}
      />
      <NoteOptions editor={editor} rects={model.named.value} size={size.value} />
    </div>
  );
}

/** What the roll draws: the editor's regions with a gesture's draft, and their notes on screen. */
function rollModel(editor: EditorState, size: ReadonlySignal<{ width: number; height: number }>) {
  const shown = editor.shown;
  const rects = computed(() => visibleNoteRects(shown.value, editor.tempoMap.value, editor.view.value, size.value.width, size.value.height));
  // The named notes follow the drawn ones once the view rests and no gesture is drafting:
  // the elements stay where the notes are until the edit is sent.
  const named = signal<readonly NoteRect[]>([]);
  let pending: ReturnType<typeof setTimeout> | undefined;
  const stop = effect(() => {
    const latest = rects.value;
    const drafting = editor.noteDraft.value !== null;
    clearTimeout(pending);
    if (!drafting) pending = setTimeout(() => (named.value = latest), NAMING_DELAY_MS);
  });
  return { shown, rects, named, dispose: () => (stop(), clearTimeout(pending)) };
}

/** The notes on screen as a list box over the canvas: each option lies over its note, so it
    can be found by name ("C4 at 2:1:000") and its place read; the canvas takes the pointer. */
function NoteOptions({ editor, rects, size }: { editor: EditorState; rects: readonly NoteRect[]; size: { width: number; height: number } }) {
  const map = editor.tempoMap.value;
  const selected = editor.selected.value;
  const visible = rects.filter((r) => r.pass === 0 && r.x < size.width && r.x + r.w > 0 && r.y < size.height && r.y + r.h > 0).slice(0, MAX_NAMED_NOTES);
  return (
    <ul class="note-options" role="listbox" aria-label="Notes" aria-multiselectable="true">
      {visible.map((rect) => {
        const { note, region } = rect;
        const at = formatBarsBeats(map, region.loopLengthTicks !== null ? region.startTicks + note.startTicks : region.startTicks - region.offsetTicks + note.startTicks);
        return (
          <li
            key={`${region.id}/${note.id}`}
            role="option"
            aria-selected={selected.has(noteKey(region.id, note.id))}
            aria-label={`${noteName(note.pitch)} at ${at}, velocity ${note.velocity}${note.muted ? ", muted" : ""}`}
            data-note-id={note.id}
            style={{ left: `${rect.x}px`, top: `${rect.y}px`, width: `${rect.w}px`, height: `${rect.h}px` }}
          />
        );
      })}
    </ul>
  );
}
