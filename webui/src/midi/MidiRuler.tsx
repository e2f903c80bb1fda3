import { computed, useSignal, type ReadonlySignal } from "@preact/signals";
import { useMemo } from "preact/hooks";
import { useCanvas } from "../arrange/useCanvas";
import { formatBarsBeats, type TempoMap } from "../time/timeline";
import type { EditorState } from "./editorState";
import type { MidiRegion } from "./model";
import { ticksToX, xToTicks, type RollView } from "./rollGeometry";

interface RulerScene {
  width: number;
  height: number;
  map: TempoMap;
  view: RollView;
  regions: readonly RegionSpan[];
  playheadTicks: number | null;
  colours: { background: string; text: string; tick: string; region: string; playhead: string };
}

function drawRuler(ctx: CanvasRenderingContext2D, scene: RulerScene) {
  const { width, height, map, view, colours } = scene;
  ctx.fillStyle = colours.background;
  ctx.fillRect(0, 0, width, height);

  for (const region of scene.regions) {
    const x0 = ticksToX(map, view, region.startTicks);
    const x1 = ticksToX(map, view, region.endTicks);
    ctx.fillStyle = colours.region;
    ctx.globalAlpha = 0.35;
    ctx.fillRect(x0, height - 6, x1 - x0, 6);
    ctx.globalAlpha = 1;
    ctx.fillRect(Math.round(x0), 0, 2, height);
    ctx.fillRect(Math.round(x1) - 2, 0, 2, height);
  }

  // Bars, labelled as far apart as they must be to stay readable; beats when there is room.
  const bar = map.ticksPerBar;
  const from = Math.max(0, Math.floor(xToTicks(map, view, 0) / bar));
  const to = xToTicks(map, view, width) / bar;
  const barPx = ticksToX(map, view, (from + 1) * bar) - ticksToX(map, view, from * bar);
  let every = 1;
  while (barPx * every < 40 && every < 1 << 16) every *= 2;
  ctx.font = "11px system-ui, sans-serif";
  ctx.textBaseline = "top";
  for (let b = from; b <= to; ++b) {
    const x = ticksToX(map, view, b * bar);
    ctx.fillStyle = colours.tick;
    ctx.fillRect(Math.round(x), height / 2, 1, height / 2);
    if (b % every === 0) {
      ctx.fillStyle = colours.text;
      ctx.fillText(String(b + 1), x + 3, 2);
    }
    if (barPx / map.timeSignature.numerator >= 10)
      for (let beat = 1; beat < map.timeSignature.numerator; ++beat) {
        ctx.fillStyle = colours.tick;
        ctx.fillRect(Math.round(ticksToX(map, view, b * bar + beat * map.ticksPerBeat)), height - 5, 1, 5);
      }
  }

  if (scene.playheadTicks !== null) {
    ctx.fillStyle = colours.playhead;
    ctx.fillRect(Math.round(ticksToX(map, view, scene.playheadTicks)), 0, 1, height);
  }
}

/** Where a region lies on the timeline: what the ruler shows of it. */
type RegionSpan = Pick<MidiRegion, "id" | "startTicks" | "endTicks">;

/** The spans of the editor's regions, the same array for as long as none moves: an edit of
    their notes redraws no ruler. */
function regionSpans(regions: ReadonlySignal<readonly MidiRegion[]>): ReadonlySignal<readonly RegionSpan[]> {
  let last: readonly RegionSpan[] = [];
  return computed(() => {
    const next = regions.value.map(({ id, startTicks, endTicks }) => ({ id, startTicks, endTicks }));
    const same = next.length === last.length && next.every((r, i) => r.id === last[i].id && r.startTicks === last[i].startTicks && r.endTicks === last[i].endTicks);
    return same ? last : (last = next);
  });
}

/** Bars and beats over the notes, following the tempo map, with the regions' bounds. */
export function MidiRuler({ editor, playheadTicks }: { editor: EditorState; playheadTicks: ReadonlySignal<number | null> }) {
  const width = useSignal(0);
  const spans = useMemo(() => regionSpans(editor.regions), [editor]);
  // The theme is read once: reading it in every scene made the web view work out the page's
  // styles again at each edit.
  const colours = useMemo(() => {
    const style = getComputedStyle(document.documentElement);
    const v = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
    return { background: v("--panel", "#1f2229"), text: v("--text-muted", "#8fa1b3"), tick: v("--grid-bar", "#3a404d"), region: v("--region", "#4f9cf9"), playhead: v("--playhead", "#f0b429") };
  }, []);
  const canvas = useCanvas<RulerScene>(
    (w, height) => {
      if (width.peek() !== w) queueMicrotask(() => (width.value = w));
      return { width: w, height, map: editor.tempoMap.value, view: editor.view.value, regions: spans.value, playheadTicks: playheadTicks.value, colours };
    },
    // A new playhead position is a new scene: it draws its own frame.
    drawRuler,
  );
  const map = editor.tempoMap.value;
  const view = editor.view.value;
  return (
    <div class="midi-ruler-area">
      <canvas ref={canvas} class="midi-ruler" role="img" aria-label="Bars and beats" />
      {/* Each region's span, named by its bounds, over the ruler. */}
      <ul class="ruler-regions" aria-label="Regions in the editor">
        {spans.value.map((region) => {
          const x0 = ticksToX(map, view, region.startTicks);
          const x1 = ticksToX(map, view, region.endTicks);
          if (x1 < 0 || x0 > width.value) return null;
          return (
            <li key={region.id} aria-label={`Region from ${formatBarsBeats(map, region.startTicks)} to ${formatBarsBeats(map, region.endTicks)}`} style={{ left: `${x0}px`, width: `${x1 - x0}px` }} />
          );
        })}
      </ul>
    </div>
  );
}
