import { computed, signal, type ReadonlySignal } from "@preact/signals";
import type { TempoMap } from "../time/timeline";
import type { EditCommand } from "./gestures";
import { DEFAULT_GRID, gridStepTicks, type GridValue } from "./grid";
import { keepEqualRegions, type MidiController, type MidiNote, type MidiRegion } from "./model";
import { NotePreview, type PreviewSender } from "./preview";
import { defaultRollView, laneKey, noteKey, type LaneKind, type RollView } from "./rollGeometry";

export type Tool = "pointer" | "pencil" | "eraser";

/** Where the editor gets its regions and sends its edits: the main page's store and bridge,
    or, in the floating window, the window context and the main page's relay. */
export interface EditorHost {
  /** The regions shown, as the native side last reported them (no optimistic edits). */
  regions: ReadonlySignal<readonly MidiRegion[]>;
  tempoMap: ReadonlySignal<TempoMap>;
  /** Runs one edit; resolves with the region's lists as the native side now has them, or
      rejects with the native refusal (a BridgeError or an Error with its message). */
  run(command: EditCommand): Promise<MidiRegion | null>;
  preview: PreviewSender;
  /** Notes that sound now on the tracks (a MIDI keyboard), by pitch, for the keys. */
  liveKeys: ReadonlySignal<ReadonlySet<number>>;
}

/** An edit sent and not yet answered: the editor draws its expected list meanwhile. */
interface Pending {
  list: "notes" | "controllers" | "take";
  expected: MidiNote[] | MidiController[];
  serial: number;
}

/** The editor's own state: what it shows and how (tools, grid, view, lanes), the selection,
    and the edits on their way. The notes themselves are always the host's; an edit shows
    its expected result until the reply, then the native list. */
export function createEditorState(host: EditorHost) {
  const tool = signal<Tool>("pointer");
  const grid = signal<GridValue>(DEFAULT_GRID);
  const snap = signal(true);
  const view = signal<RollView>(defaultRollView);
  const lanes = signal<LaneKind[]>([{ kind: "velocity" }]);
  /** Selected notes and controller events by "regionId/id". */
  const selected = signal<ReadonlySet<string>>(new Set());
  const selectedControllers = signal<ReadonlySet<string>>(new Set());
  /** The length of the last note drawn or resized, in ticks. */
  const lastLength = signal(240);
  /** The native side's answer to the last refused edit, for the status line. */
  const status = signal<string>("");
  const previewEnabled = signal(true);
  /** The region new notes go into when the pointer is over none. */
  const targetRegionId = signal<string | null>(null);

  const pending = signal<ReadonlyMap<string, Pending>>(new Map());
  let serial = 0;

  /** The regions as drawn: the host's, with the expected result of edits on their way. A
      region that reads as it did keeps its object, so an answer or a push that confirms what
      is shown changes nothing downstream. */
  let drawn: readonly MidiRegion[] = [];
  const regions = computed<readonly MidiRegion[]>(() => (drawn = keepEqualRegions(drawn, withPending())));
  const withPending = (): readonly MidiRegion[] => {
    const waiting = pending.value;
    if (waiting.size === 0) return host.regions.value;
    return host.regions.value.map((region) => {
      let shown = region;
      for (const list of ["notes", "take", "controllers"] as const) {
        const p = waiting.get(`${region.id}/${list}`);
        if (p) shown = list === "controllers" ? { ...shown, controllers: p.expected as MidiController[] } : { ...shown, notes: p.expected as MidiNote[] };
      }
      return shown;
    });
  };
  const regionsById = computed(() => new Map(regions.value.map((r) => [r.id, r])));

  /** Notes as a gesture of the roll under way would leave them, per region. */
  const noteDraft = signal<ReadonlyMap<string, MidiNote[]> | null>(null);
  /** The regions as the roll and the lanes draw them: `regions` with the gesture's draft. A
      draft and the edit it sends read alike, so pointer up redraws nothing. */
  let drafted: readonly MidiRegion[] = [];
  const shown = computed<readonly MidiRegion[]>(() => {
    const drafts = noteDraft.value;
    return (drafted = keepEqualRegions(drafted, drafts ? regions.value.map((r) => (drafts.has(r.id) ? { ...r, notes: drafts.get(r.id)! } : r)) : regions.value));
  });
  const step = computed(() => (snap.value ? gridStepTicks(grid.value) : null));
  const gridTicks = computed(() => gridStepTicks(grid.value));

  /** The selected notes of each region. */
  const selection = computed(() => {
    const keys = selected.value;
    const out: { region: MidiRegion; notes: MidiNote[] }[] = [];
    for (const region of regions.value) {
      const notes = region.notes.filter((n) => keys.has(noteKey(region.id, n.id)));
      if (notes.length > 0) out.push({ region, notes });
    }
    return out;
  });

  const preview = new NotePreview(host.preview);

  /** Sends an edit: the expected list shows at once; the reply (or the region list push)
      replaces it; a refusal puts back the native list and says why. Resolves with the
      region as the native side answered, or null when refused. */
  const run = async (command: EditCommand): Promise<MidiRegion | null> => {
    const key = `${command.regionId}/${command.list}`;
    const mine = ++serial;
    pending.value = new Map(pending.value).set(key, { list: command.list, expected: command.expected, serial: mine });
    const done = () => {
      // A later edit of the same list keeps its own expectation.
      if (pending.value.get(key)?.serial !== mine) return;
      const next = new Map(pending.value);
      next.delete(key);
      pending.value = next;
    };
    try {
      const answered = await host.run(command);
      done();
      status.value = "";
      return answered;
    } catch (error) {
      done();
      status.value = error instanceof Error && error.message ? error.message : String(error);
      return null;
    }
  };

  return {
    host,
    tool,
    grid,
    snap,
    step,
    gridTicks,
    view,
    lanes,
    selected,
    selectedControllers,
    selection,
    lastLength,
    status,
    previewEnabled,
    targetRegionId,
    regions,
    regionsById,
    noteDraft,
    shown,
    preview,
    run,
    tempoMap: host.tempoMap,
    addLane: (lane: LaneKind) => {
      if (!lanes.value.some((l) => laneKey(l) === laneKey(lane))) lanes.value = [...lanes.value, lane];
    },
    removeLane: (lane: LaneKind) => {
      if (lane.kind !== "velocity") lanes.value = lanes.value.filter((l) => laneKey(l) !== laneKey(lane));
    },
    setPreviewEnabled: (on: boolean) => {
      previewEnabled.value = on;
      preview.enabled = on;
      if (!on) preview.stop();
    },
  };
}

export type EditorState = ReturnType<typeof createEditorState>;
