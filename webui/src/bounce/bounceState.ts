import { batch, computed, signal } from "@preact/signals";
import type { AppContext } from "../app/context";
import { bounceApi, type FailedStem, type FileLoudness, type RenderedFile } from "../bridge/bounceApi";
import { BridgeError } from "../bridge/errors";
import { selectedRange } from "../state/selectedRange";
import type { SessionState } from "../session/sessionState";
import { bounceRequest, bounceTracksOf, defaultBounceForm, type BounceForm, type RangeSources } from "./bounceForm";
import { advance, isBusy, startProgress, type BounceEvent, type BounceProgress } from "./bounceProgress";

/** One file of a finished bounce, with what the user did with it since. */
export interface BounceResult {
  file: RenderedFile;
  /** Where "Save As…" put a temporary render, with the digest of the saved copy. */
  saved: { path: string; sha256: string } | null;
  /** Seconds, read from the file when the reply did not say. */
  durationSec: number | null;
  analysis: FileLoudness | null;
  busy: "" | "saving" | "analysing";
  error: string | null;
}

/** The ranges the dialogs offer, as the session stands now. */
export function rangeSourcesOf(context: AppContext, session: SessionState): RangeSources {
  const { store } = context;
  const loop = store.transport.value?.loop;
  let sessionEndTicks = 0;
  for (const region of store.regions.value.regions) {
    const end = (region as { end?: { ticks?: unknown } }).end?.ticks;
    if (typeof end === "number" && end > sessionEndTicks) sessionEndTicks = end;
  }
  return {
    loop: loop ? { startTicks: loop.start.ticks, endTicks: loop.end.ticks } : session.loopRange.value,
    selection: selectedRange.value,
    sessionEndTicks,
    tempoMap: store.tempoMap.value,
  };
}

/** The bounce dialog's state and what it does: the form, the running bounce with its
    progress pushes and cancel, and the files it wrote (saved, played, analysed,
    discarded). */
export function createBounceState(context: AppContext, session: SessionState) {
  const api = bounceApi(context.bridge, context.pushes);
  const open = signal(false);
  const form = signal<BounceForm | null>(null);
  const progress = signal<BounceProgress | null>(null);
  const results = signal<BounceResult[]>([]);
  const failures = signal<FailedStem[]>([]);
  /** Why the form cannot be bounced, or the native refusal of the last bounce. */
  const problem = signal<string | null>(null);
  /** Closing with temporary renders nobody saved: the dialog asks Keep or Discard. */
  const askingToClose = signal(false);

  const tracks = computed(() => bounceTracksOf(context.store.tracks.value));
  const sources = () => rangeSourcesOf(context, session);
  const busy = computed(() => isBusy(progress.value));
  const unsaved = computed(() => results.value.filter((r) => r.file.temporary && r.saved === null));

  const step = (event: BounceEvent) => {
    if (progress.value) progress.value = advance(progress.value, event);
  };
  const update = (index: number, change: Partial<BounceResult>) => {
    results.value = results.value.map((r, i) => (i === index ? { ...r, ...change } : r));
  };
  const message = (error: unknown) => (error instanceof BridgeError ? error.message : String(error));

  const show = () => {
    if (!form.value) form.value = defaultBounceForm(tracks.value, session.audio.value.sampleRate, context.store.tempoMap.value);
    else {
      // Tracks added or removed since: the stems follow the list, the chosen track stays if it is there.
      const ids = tracks.value.map((t) => t.id);
      const kept = form.value.stems.trackIds.filter((id) => ids.includes(id));
      form.value = {
        ...form.value,
        stems: { ...form.value.stems, trackIds: kept.length > 0 ? kept : ids },
        track: { ...form.value.track, trackId: ids.includes(form.value.track.trackId) ? form.value.track.trackId : (ids[0] ?? "") },
      };
    }
    problem.value = null;
    open.value = true;
  };

  const start = async () => {
    const current = form.value;
    if (!current || busy.value) return;
    const request = bounceRequest(current, sources(), tracks.value);
    if (!request.ok) return void (problem.value = request.problem);

    const trackName = request.value.kind === "track" ? (tracks.value.find((t) => t.id === current.track.trackId)?.name ?? "") : "";
    batch(() => {
      problem.value = null;
      failures.value = [];
      progress.value = startProgress(request.value.kind, trackName);
    });

    try {
      const r = request.value;
      const outcome =
        r.kind === "mix"
          ? { files: [await api.mix(r.params, r.temporary)], failures: [] }
          : r.kind === "stems"
            ? await api.stems(r.params)
            : { files: [{ ...(await api.trackRange(r.params)), trackName }], failures: [] };
      batch(() => {
        step({ type: "bounceReply", error: null });
        results.value = [
          ...outcome.files.map((file) => ({ file, saved: null, durationSec: file.durationSec, analysis: null, busy: "" as const, error: null })),
          ...results.value,
        ];
        failures.value = outcome.failures;
      });
    } catch (error) {
      step({ type: "bounceReply", error: message(error) });
    }
  };

  const cancel = async () => {
    if (progress.value?.phase !== "running") return;
    step({ type: "cancel" });
    try {
      step({ type: "cancelReply", stopped: await api.cancel() });
    } catch (error) {
      step({ type: "cancelReply", stopped: false });
      problem.value = message(error);
    }
  };

  const saveAs = async (index: number) => {
    const result = results.value[index];
    if (!result || result.busy) return;
    update(index, { busy: "saving", error: null });
    try {
      const saved = await api.saveCopyAs(result.file.filePath, suggestedName(result.file));
      if (!saved) return update(index, { busy: "" });
      update(index, { busy: "", saved });
      // The copy is where the user wants it: the temporary render goes.
      await api.deleteRender(result.file.filePath).catch(() => undefined);
    } catch (error) {
      update(index, { busy: "", error: message(error) });
    }
  };

  const analyse = async (index: number) => {
    const result = results.value[index];
    if (!result || result.busy) return;
    update(index, { busy: "analysing", error: null, analysis: null });
    try {
      const analysis = result.saved ? await api.analyse(result.saved.path, result.saved.sha256) : await api.analyse(result.file.filePath);
      update(index, { busy: "", analysis });
    } catch (error) {
      update(index, { busy: "", error: message(error) });
    }
  };

  const reveal = (index: number) => {
    const result = results.value[index];
    if (result) void api.reveal(result.saved?.path ?? result.file.filePath).catch((error) => update(index, { error: message(error) }));
  };

  const finishClosing = () =>
    batch(() => {
      open.value = false;
      askingToClose.value = false;
      if (!busy.value) {
        progress.value = null;
        results.value = [];
        failures.value = [];
      }
    });

  return {
    open,
    form,
    progress,
    results,
    failures,
    problem,
    askingToClose,
    tracks,
    busy,
    unsaved,
    sources,
    show,
    start,
    cancel,
    saveAs,
    analyse,
    reveal,
    /** Asks for the folder a bounce writes to; null when the user cancelled. */
    chooseFolder: () => api.chooseFolder(),
    /** The file's length once its player has read it. */
    setDuration: (index: number, seconds: number) => {
      if (results.value[index]?.durationSec === null && Number.isFinite(seconds)) update(index, { durationSec: seconds });
    },
    /** Closes the dialog; temporary renders nobody saved are asked about first. A running
        bounce goes on and the dialog shows it again when opened. */
    close: () => {
      if (unsaved.value.length > 0 && !busy.value) askingToClose.value = true;
      else finishClosing();
    },
    /** Keep: the temporary renders stay where they are (the start-up clean-up removes them later). */
    keepAndClose: finishClosing,
    discardAndClose: async () => {
      await Promise.all(unsaved.value.map((r) => api.deleteRender(r.file.filePath).catch(() => undefined)));
      finishClosing();
    },
    install: () => {
      const offMix = context.pushes.on("bounceMixProgress", (data) => step({ type: "mixProgress", data }));
      const offStems = context.pushes.on("bounceProgress", (data) => step({ type: "stemProgress", data }));
      return () => (offMix(), offStems());
    },
  };
}

export type BounceState = ReturnType<typeof createBounceState>;

/** The name "Save As…" suggests: the track's name for a track's range, "Mix" for a mix. */
function suggestedName(file: RenderedFile): string {
  const base = (file.trackName ?? "").replace(/[/\\:*?"<>|\u0000-\u001f]+/g, " ").trim() || "Mix";
  return `${base}.wav`;
}
