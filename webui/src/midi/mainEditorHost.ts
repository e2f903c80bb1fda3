import { computed, signal, type ReadonlySignal } from "@preact/signals";
import type { AppContext } from "../app/context";
import { isObject } from "../bridge/errors";
import { midiApi } from "../bridge/midiApi";
import type { Region } from "../state/types";
import type { EditorHost } from "./editorState";
import type { EditCommand } from "./gestures";
import { midiRegionOf, withChangedNotes, type MidiRegion } from "./model";
import { recordingRunner, type UndoSink } from "./undo";
import { isNeutral, playbackOperation, realTimePropertiesOf } from "./realtime";
import { playbackOperationOf } from "./realTimeActions";

/** The editor's host in the main page: the MIDI regions of the store's region list that the
    editor has open, and edits sent over the bridge, each recorded as an undo step.

    Between an edit's reply and the region-list push that follows it, the reply is shown: the
    native list is the truth, and the reply is its newest word. */
export function createMainEditorHost(context: AppContext, openIds: ReadonlySignal<readonly string[]>, undo: () => UndoSink | null) {
  const api = midiApi(context.bridge);
  const { store } = context;
  const millisToTicks = (ms: number) => store.tempoMap.value.millisToTicks(ms);

  // A region object of the list is read once (deltas keep the objects they did not touch).
  const parsed = new WeakMap<Region, MidiRegion | null>();
  const parse = (region: Region) => {
    let out = parsed.get(region);
    if (out === undefined) parsed.set(region, (out = midiRegionOf(region, millisToTicks)));
    return out;
  };

  /** Replies newer than the listed region they answered: shown until the list moves on. */
  const replies = signal<ReadonlyMap<string, { region: MidiRegion; listed: Region | undefined }>>(new Map());

  const listed = computed(() => {
    const byId = new Map<string, Region>();
    const ids = new Set(openIds.value);
    for (const region of store.regions.value.regions) if (ids.has(region.id)) byId.set(region.id, region);
    return byId;
  });

  const regions = computed<readonly MidiRegion[]>(() => {
    const byId = listed.value;
    const answered = replies.value;
    const out: MidiRegion[] = [];
    for (const id of openIds.value) {
      const inList = byId.get(id);
      const reply = answered.get(id);
      const shown = reply && reply.listed === inList ? reply.region : inList ? parse(inList) : null;
      if (shown) out.push(shown);
    }
    return out;
  });

  const liveKeys = signal<ReadonlySet<number>>(new Set());
  context.pushes.on("midiInput", (data) => {
    if (!isObject(data) || typeof data.pitch !== "number") return;
    const next = new Set(liveKeys.value);
    if (data.type === "noteOn") next.add(data.pitch);
    else if (data.type === "noteOff") next.delete(data.pitch);
    else return;
    liveKeys.value = next;
  });

  /** Sends one command and shows the native answer until the list catches up. */
  const sendOnly = async (command: EditCommand): Promise<MidiRegion | null> => {
    // Changed notes come back alone: the region's other notes are the ones shown when the
    // answer arrives (the list push or an earlier answer may have moved on while it was out).
    const partial = command.op === "upsertNotes";
    const reply = await api.edit(command.op, command.regionId, partial ? { ...command.payload, changedNotesOnlyInResult: true } : command.payload);
    const shown = partial ? (regions.peek().find((r) => r.id === command.regionId) ?? null) : null;
    const changed = partial ? withChangedNotes(shown, reply, millisToTicks) : null;
    const after = changed ?? midiRegionOf(reply, millisToTicks);
    // A region heard through its real-time properties plays its processed notes: they follow the edit.
    if (after && !isNeutral(realTimePropertiesOf(after.realTimeProperties))) {
      const op = changed ? playbackOperation(after.id, after.notes, after.controllers, realTimePropertiesOf(after.realTimeProperties)) : playbackOperationOf(reply);
      if (op) await api.setPlaybackMidi([op]).catch(() => {});
    }
    if (after) replies.value = new Map(replies.value).set(after.id, { region: after, listed: listed.peek().get(after.id) });
    return after;
  };
  /** Sends one command; records it as an undo step unless asked not to. */
  const send = recordingRunner(sendOnly, (id) => regions.peek().find((r) => r.id === id) ?? null, undo);

  const host: EditorHost = {
    regions,
    tempoMap: store.tempoMap,
    run: (command) => send(command, true),
    preview: { noteOn: api.previewNoteOn, noteOff: api.previewNoteOff },
    liveKeys,
  };
  return { host, api, regions, send };
}

export type MainEditorHost = ReturnType<typeof createMainEditorHost>;
