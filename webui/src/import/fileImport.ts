import { useEffect } from "preact/hooks";
import { isObject } from "../bridge/errors";
import type { ArrangeState } from "../arrange/arrangeState";
import { snapTicks } from "../arrange/snap";
import { isAudioFileName, isMidiFileName, planDrop, type DropTarget } from "./dropPlacement";
import { importDroppedMidi } from "../midi/midiImport";
import { importFiles, type FileToImport } from "./importFiles";
import { TRACKS } from "../state/sessionScope";
import { reportFailure } from "../notices/report";
import { quoted } from "../notices/messages";

/** Where import problems are shown. */
export const IMPORT = "import";
export const UNSUPPORTED_FILE = "unsupported file";

/** Imports files as one undo step; each file that failed gets a notice in plain words
    with the native text behind Details. */
async function run(state: ArrangeState, files: FileToImport[], targets: DropTarget[], startTicks: number) {
  const { store, notices } = state.context;
  const onTracks = targets.flatMap((target) => (target.kind === "track" ? [target.trackId] : []));
  const outcome = await state.context.edit(IMPORT, files.length > 1 ? "Import audio files" : "Import audio file", [TRACKS, ...onTracks], () =>
    importFiles(state.api, store.tempoMap.value, files, targets, startTicks),
  );
  for (const { file, error } of outcome?.failures ?? []) reportFailure(notices, error, `importing ${quoted(file.name)}`);
  if (outcome && store.lastError.value?.where === IMPORT) store.lastError.value = null;
}

/** Files chosen in the page itself (the Files panel): dropped at a client point over the
    timeline they go where a drop there would put them; otherwise onto new tracks at the
    playhead. False when a point was given that is not over the timeline (nothing is
    imported). */
export async function importChosenFiles(state: ArrangeState, files: FileToImport[], at?: { clientX: number; clientY: number }): Promise<boolean> {
  const { store } = state.context;
  const map = store.tempoMap.value;
  if (at) {
    const box = state.timelineElement()?.getBoundingClientRect();
    if (!box || at.clientX < box.left || at.clientX > box.right || at.clientY < box.top || at.clientY > box.bottom) return false;
    const plan = planDrop(files.length, at.clientX - box.left, at.clientY - box.top, state.rows.value, map, state.view.value, state.snap.value);
    await run(state, files, plan.targets, plan.startTicks);
    return true;
  }
  const start = snapTicks(map, store.transport.value?.position.ticks ?? 0, state.snap.value);
  await run(state, files, files.map(() => ({ kind: "newTrack" })), start);
  return true;
}

/** "Import Audio…": the files the user picks go onto new tracks at the playhead. */
export async function chooseAndImport(state: ArrangeState): Promise<void> {
  const { store } = state.context;
  const chosen = await state.context.act(IMPORT, () => state.api.fs.chooseAudioFiles());
  const files = chosen && Array.isArray(chosen.files) ? chosen.files.filter(isFile) : [];
  if (files.length === 0) return;
  const map = store.tempoMap.value;
  const start = snapTicks(map, store.transport.value?.position.ticks ?? 0, state.snap.value);
  await run(state, files, files.map(() => ({ kind: "newTrack" })), start);
}

/** Files dragged from the desktop: the native side reports the drag ("nativeAudioFileDrag")
    and the drop of the audio and MIDI files it accepted ("nativeAudioFilesDropped"); the
    page places the audio files under the drop point. A drop of nothing the timeline takes
    says "unsupported file" and changes nothing. */
export function useFileDrop(state: ArrangeState): void {
  const { pushes, store } = state.context;

  useEffect(() => {
    let dropsSeen = 0;
    let staleCheck: ReturnType<typeof setTimeout> | undefined;
    const unsupported = () => (store.lastError.value = { where: IMPORT, message: UNSUPPORTED_FILE });

    const offDrag = pushes.on("nativeAudioFileDrag", (data) => {
      if (!isObject(data) || typeof data.clientX !== "number" || typeof data.clientY !== "number") return;
      state.fileDrag.value = data.phase === "exit" ? null : { clientX: data.clientX, clientY: data.clientY };
    });

    const offDrop = pushes.on("nativeAudioFilesDropped", (data) => {
      dropsSeen++;
      state.fileDrag.value = null;
      if (!isObject(data) || !Array.isArray(data.files)) return;
      const files = data.files.filter(isFile);
      const audio = files.filter((f) => isAudioFileName(f.name));
      const midi = data.files.filter((f) => isFile(f) && isMidiFileName(f.name));
      if (audio.length === 0 && midi.length === 0) {
        unsupported();
        return;
      }
      const element = state.timelineElement();
      const box = element?.getBoundingClientRect();
      const x = Math.max(0, Number(data.clientX) - (box?.left ?? 0));
      const y = Number(data.clientY) - (box?.top ?? 0);
      const plan = planDrop(audio.length, x, Math.max(0, y), state.rows.value, store.tempoMap.value, state.view.value, state.snap.value);
      if (audio.length > 0) void run(state, audio, plan.targets, plan.startTicks);
      // MIDI files make their own instrument tracks, starting at the drop point.
      if (midi.length > 0) void importDroppedMidi(state.context, midi, plan.startTicks);
    });

    // A drag that ends in a drop reports no "exit"; when the pointer moves again and no
    // drop arrived, the drop held nothing the timeline takes.
    const onPointerMove = () => {
      if (state.fileDrag.value === null || staleCheck !== undefined) return;
      const seen = dropsSeen;
      staleCheck = setTimeout(() => {
        staleCheck = undefined;
        if (state.fileDrag.value !== null && dropsSeen === seen) {
          state.fileDrag.value = null;
          unsupported();
        }
      }, 300);
    };
    // The web view also sees the drop itself: keep it from opening the file, and name a drop
    // of unsupported files at once.
    const onDragOver = (event: DragEvent) => event.preventDefault();
    const onDomDrop = (event: DragEvent) => {
      event.preventDefault();
      const names = Array.from(event.dataTransfer?.files ?? [], (f) => f.name);
      if (names.length > 0 && !names.some((name) => isAudioFileName(name) || isMidiFileName(name))) {
        state.fileDrag.value = null;
        unsupported();
      }
    };
    window.addEventListener("pointermove", onPointerMove);
    window.addEventListener("dragover", onDragOver);
    window.addEventListener("drop", onDomDrop);
    return () => {
      offDrag();
      offDrop();
      clearTimeout(staleCheck);
      window.removeEventListener("pointermove", onPointerMove);
      window.removeEventListener("dragover", onDragOver);
      window.removeEventListener("drop", onDomDrop);
    };
  }, [state]);
}

function isFile(value: unknown): value is FileToImport {
  return isObject(value) && typeof value.path === "string" && typeof value.name === "string";
}
