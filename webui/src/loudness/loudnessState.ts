import { batch, computed, signal, type Signal } from "@preact/signals";
import type { AppContext } from "../app/context";
import { BridgeError } from "../bridge/errors";
import {
  MASTER_TRACK_ID,
  measurementApi,
  type ListeningCapture,
  type LoudnessMeasurement,
  type SpectrumMeasurement,
} from "../bridge/measurementApi";
import { bounceTracksOf, formatBarsBeats, rangeTicks, type RangeChoice } from "../bounce/bounceForm";
import { rangeSourcesOf } from "../bounce/bounceState";
import type { SessionState } from "../session/sessionState";

export type LoudnessTab = "loudness" | "spectrum" | "masking" | "listen";

/** The most tracks one spectrum measurement takes, and the native side's words for it. */
export const SPECTRUM_TRACK_LIMIT = 4;
export const SPECTRUM_LIMIT_TEXT = "At most 4 tracks can be measured in one spectrum call";

/** The loudness targets the master's figures are compared with, LUFS. */
export const LOUDNESS_TARGETS = [-14, -16, -23] as const;
export type LoudnessTarget = (typeof LOUDNESS_TARGETS)[number];
/** The true-peak ceiling, dBTP. */
export const TRUE_PEAK_CEILING = -1;

/** One measurement's run: how far it got, its result and its failure. */
export interface Run<T> {
  running: boolean;
  fraction: number;
  result: T | null;
  error: string | null;
}

const idle = <T>(): Run<T> => ({ running: false, fraction: 0, result: null, error: null });

/** The loudness and spectrum dialog: which tracks over which range, the measurements
    (one at a time: the native side renders them offline from a copy while the session
    plays on; the running one can be cancelled), and the listening captures.
    `openCrashBlockedPlugins` leads from a refusal about crash-blocked plug-ins to their list. */
export function createLoudnessState(context: AppContext, session: SessionState, openCrashBlockedPlugins: () => void) {
  const api = measurementApi(context.bridge, context.pushes);
  const open = signal(false);
  const tab = signal<LoudnessTab>("loudness");
  const checked = signal<string[]>([]);
  const range = signal<RangeChoice>({ kind: "session", from: "1:1:000", to: "5:1:000" });
  const loudness = signal<Run<LoudnessMeasurement>>(idle());
  const spectrum = signal<Run<SpectrumMeasurement>>(idle());
  const listening = signal<Run<ListeningCapture>>(idle());
  const listenTrack = signal("");
  const selectedPair = signal<string | null>(null);
  const target = signal<LoudnessTarget>(-14);
  const averages = signal<{ short: boolean; long: boolean }>({ short: true, long: true });
  /** A cancel was asked for and the running measurement has not answered yet. */
  const stopping = signal(false);

  /** The tracks that can be measured, the master last. */
  const tracks = computed(() => [...bounceTracksOf(context.store.tracks.value), { id: MASTER_TRACK_ID, name: "Master" }]);
  const nameOf = (trackId: string) => tracks.value.find((t) => t.id === trackId)?.name ?? `Track ${trackId}`;
  const running = computed(() => loudness.value.running || spectrum.value.running || listening.value.running);
  const sources = () => rangeSourcesOf(context, session);
  const message = (error: unknown) => (error instanceof BridgeError ? error.message : String(error));

  /** Runs one measurement into `run`, unless one is running already. */
  const measure = async <T>(run: Signal<Run<T>>, work: (progress: (fraction: number) => void) => Promise<T>) => {
    if (running.value) return;
    run.value = { ...idle<T>(), running: true };
    try {
      const result = await work((fraction) => {
        if (run.value.running) run.value = { ...run.value, fraction: Math.max(run.value.fraction, Math.min(1, fraction)) };
      });
      run.value = { running: false, fraction: 1, result, error: null };
    } catch (error) {
      run.value = { ...idle<T>(), error: message(error) };
    } finally {
      stopping.value = false;
    }
  };

  const chosenRange = (explicitWhole: boolean) => {
    const ticks = rangeTicks(range.value, sources(), explicitWhole);
    return ticks.ok ? ticks.value : new BridgeError("RANGE", ticks.problem);
  };

  const withRange = async <T>(explicitWhole: boolean, work: (r: { startTicks: number; endTicks: number }) => Promise<T>) => {
    const r = chosenRange(explicitWhole);
    if (r instanceof BridgeError) throw r;
    return work(r);
  };

  return {
    open,
    openCrashBlockedPlugins: () => {
      open.value = false;
      openCrashBlockedPlugins();
    },
    tab,
    checked,
    range,
    loudness,
    spectrum,
    listening,
    listenTrack,
    selectedPair,
    target,
    averages,
    tracks,
    running,
    stopping,
    nameOf,
    sources,
    /** Opens the dialog; with `trackId` (a strip's "Measure…") that track alone is chosen. */
    show: (trackId?: string) => {
      const ids = tracks.value.map((t) => t.id);
      batch(() => {
        if (trackId !== undefined && ids.includes(trackId)) checked.value = [trackId];
        else if (checked.value.length === 0 || checked.value.some((id) => !ids.includes(id))) checked.value = ids.filter((id) => checked.value.includes(id));
        if (!ids.includes(listenTrack.value)) listenTrack.value = trackId ?? ids[0] ?? "";
        if (trackId !== undefined) listenTrack.value = trackId;
        if (range.value.kind === "session") {
          const map = context.store.tempoMap.value;
          range.value = { ...range.value, from: formatBarsBeats(0, map), to: formatBarsBeats(map.ticksPerBar * 4, map) };
        }
        open.value = true;
      });
    },
    close: () => (open.value = false),
    toggleTrack: (trackId: string, on: boolean) => {
      const limited = (tab.value === "spectrum" || tab.value === "masking") && on && checked.value.length >= SPECTRUM_TRACK_LIMIT;
      if (limited) return;
      checked.value = tracks.value.map((t) => t.id).filter((id) => (id === trackId ? on : checked.value.includes(id)));
    },
    measureLoudness: () =>
      measure(loudness, (progress) =>
        withRange(false, (r) => {
          if (checked.value.length === 0) throw new BridgeError("TRACKS", "Choose at least one track to measure.");
          return api.loudness({ trackIds: checked.value, ...r }, progress);
        }),
      ),
    measureSpectrum: () =>
      measure(spectrum, (progress) =>
        withRange(false, (r) => {
          if (checked.value.length === 0) throw new BridgeError("TRACKS", "Choose at least one track to measure.");
          return api.spectrum({ trackIds: checked.value, ...r }, progress);
        }).then((result) => {
          selectedPair.value = null;
          return result;
        }),
      ),
    /** Stops the running measurement; its run ends with the cancellation as its error. */
    cancel: async () => {
      if (!running.value || stopping.value) return;
      stopping.value = true;
      try {
        await api.cancel();
      } catch (error) {
        stopping.value = false;
        const run = [loudness, spectrum, listening].find((r) => r.value.running);
        if (run) run.value = { ...run.value, error: message(error) };
      }
    },
    capture: () => measure(listening, () => withRange(true, (r) => api.listen(listenTrack.value, r.startTicks, r.endTicks))),
  };
}

export type LoudnessState = ReturnType<typeof createLoudnessState>;
