import { signal } from "@preact/signals";
import type { AppContext } from "../app/context";
import { BridgeError, isObject } from "../bridge/errors";
import { midiApi } from "../bridge/midiApi";
import { TempoMap } from "../time/timeline";
import { importPlan, regionContentOf, type ImportPlan } from "./importPlan";
import { newMidiId } from "./model";
import { parseSmf, SMF_LIMITS, type SmfFile } from "./smf";

/** Where import problems are shown (beside the arrange view, with the audio import's). */
export const MIDI_IMPORT = "import";

export const TOO_LARGE = "This MIDI file is too large to import (over 16 MB)";

/** A file read and understood, waiting for the user's word in the import dialog. */
export interface PendingImport {
  fileName: string;
  file: SmfFile;
  atTicks: number;
  useFileTempo: boolean;
}

/** The import dialog's state, shared by the menu item and the drop. */
export const pendingImport = signal<PendingImport | null>(null);

interface PickedFile {
  path: string;
  name: string;
  sizeBytes?: number;
}

const isPicked = (value: unknown): value is PickedFile => isObject(value) && typeof value.path === "string" && typeof value.name === "string";

/** File > Import MIDI File…: the files the user picks, one after the other, at the playhead
    (on the bar at or before it). */
export async function chooseAndImportMidi(context: AppContext): Promise<void> {
  const api = midiApi(context.bridge);
  const chosen = await context.act(MIDI_IMPORT, () => api.chooseMidiFiles());
  const files = chosen && Array.isArray(chosen.files) ? chosen.files.filter(isPicked) : [];
  const map = context.store.tempoMap.value;
  const playhead = context.store.transport.value?.position.ticks ?? 0;
  const at = Math.floor(playhead / map.ticksPerBar + 1e-9) * map.ticksPerBar;
  for (const file of files) await readForImport(context, file, at);
}

/** MIDI files dropped on the arrange view, at the drop point. */
export async function importDroppedMidi(context: AppContext, files: unknown[], atTicks: number): Promise<void> {
  for (const file of files.filter(isPicked)) await readForImport(context, file, atTicks);
}

/** Reads and parses one picked file and opens the dialog for it; a refusal says why and
    makes nothing. */
async function readForImport(context: AppContext, picked: PickedFile, atTicks: number): Promise<void> {
  const fail = (message: string) => (context.store.lastError.value = { where: MIDI_IMPORT, message: `${picked.name}: ${message}` });
  if (typeof picked.sizeBytes === "number" && picked.sizeBytes > SMF_LIMITS.bytes) return void fail(TOO_LARGE);

  let bytes: Uint8Array;
  try {
    bytes = await midiApi(context.bridge).readPickedMidiFile(picked.path);
  } catch {
    return void fail("The file could not be read. It may have been moved, or be larger than 16 MB.");
  }
  const parsed = parseSmf(bytes);
  if (!parsed.ok) return void fail(parsed.message);

  const noRegions = context.store.regions.value.regions.length === 0;
  const fileName = picked.name.replace(/\.midi?$/i, "");
  await waitForDialog();
  pendingImport.value = { fileName, file: parsed.file, atTicks, useFileTempo: noRegions };
}

/** Waits until no other import waits in the dialog. */
function waitForDialog(): Promise<void> {
  return new Promise((resolve) => {
    if (pendingImport.peek() === null) return resolve();
    const stop = pendingImport.subscribe((value) => {
      if (value !== null) return;
      queueMicrotask(() => stop());
      resolve();
    });
  });
}

/** The plan the dialog shows and imports, on the tempo the session will have. */
export function planFor(context: AppContext, pending: PendingImport): ImportPlan {
  const current = context.store.tempoMap.value;
  const fileTempo = pending.file.tempos[0];
  const signature = pending.file.timeSignatures[0];
  const bpm = pending.useFileTempo && fileTempo ? 60_000_000 / fileTempo.microsecondsPerQuarter : (context.store.transport.value?.tempoBpm ?? 120);
  const map = pending.useFileTempo && signature ? TempoMap.constant(bpm, signature) : TempoMap.constant(bpm, current.timeSignature);
  return importPlan(pending.file, {
    atTicks: pending.atTicks,
    ticksPerBar: map.ticksPerBar,
    secondsToTicks: (seconds) => map.millisToTicks(seconds * 1000),
    fileName: pending.fileName,
  });
}

/** Makes what the dialog showed: the tempo and time signature when asked, then one
    instrument track and region per planned track. Answers the failures in the native
    side's words (empty when everything was made). */
export async function runImport(context: AppContext, pending: PendingImport): Promise<string[]> {
  const plan = planFor(context, pending);
  const failures: string[] = [];
  const api = midiApi(context.bridge);
  try {
    if (pending.useFileTempo && plan.tempoBpm !== null) await context.api.transport.setTempo(plan.tempoBpm);
    if (pending.useFileTempo && plan.timeSignature) await context.api.transport.setTimeSignature(plan.timeSignature.numerator, plan.timeSignature.denominator);
  } catch (error) {
    failures.push(`tempo: ${error instanceof Error ? error.message : String(error)}`);
  }

  for (const track of plan.tracks) {
    try {
      const made = await context.api.tracks.create("midi", track.name, 2);
      const trackId = isObject(made) && made.id !== undefined ? String(made.id) : "";
      if (!trackId) throw new BridgeError("NOT_FOUND", "The track could not be made.");
      const regionId = newMidiId();
      const region = await api.createMidi({ regionId, trackId, startTicks: track.startTicks, endTicks: track.endTicks, ...regionContentOf(track), omitMidiContentInResult: true });
      if (region === null || region === undefined) throw new BridgeError("NOT_FOUND", "The region could not be made.");
    } catch (error) {
      failures.push(`${track.name}: ${error instanceof Error ? error.message : String(error)}`);
    }
  }
  if (failures.length === 0 && context.store.lastError.value?.where === MIDI_IMPORT) context.store.lastError.value = null;
  return failures;
}
