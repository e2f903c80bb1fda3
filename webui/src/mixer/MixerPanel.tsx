import { readUnlessPushed } from "../state/store";
import { useEffect } from "preact/hooks";
import { writePassesOf } from "../automation/writePasses";
import { trackTargetOf } from "../automation/targets";
import type { AppContext } from "../app/context";
import { MIX } from "../state/sessionScope";
import { ChannelStrip, useSinks } from "./ChannelStrip";
import { stepSink } from "./controlSink";
import type { MixerState } from "./mixerState";
import type { InsertsState } from "./inserts/insertsState";
import { isPanDepth, PAN_DEPTHS, stripsOf } from "./strips";

/** The mixer panel under the arrange view: one strip per track and bus, then the master,
    which stays at the right edge. Every control sends its change as an undo step and shows
    what the native track list says afterwards. */
export function MixerPanel(props: { context: AppContext; mixer: MixerState; inserts: InsertsState; measure?: (trackId: string) => void }) {
  const { context, mixer, inserts, measure } = props;
  const { store, act } = context;
  const api = context.api.tracks;
  const strips = stripsOf(store.tracks.value);
  const master = strips.find((strip) => strip.kind === "master");
  const rows = strips.filter((strip) => strip.kind !== "master");

  // During playback a fader or pan of a track in a writing mode writes its lane.
  const passes = writePassesOf(context);
  const controls = useSinks((strip, control, channel) =>
    passes.sink(
      strip.id,
      trackTargetOf(control, channel, strip.channelCount),
      control === "volume"
        ? stepSink(context, `mixer:${strip.id}`, "Change volume", [strip.id], (db) => api.setGain(strip.id, db))
        : stepSink(context, `mixer:${strip.id}`, "Change pan", [strip.id], (pan) => api.setPan(strip.id, pan, channel)),
      // A blank lane keeps the control's value before the pass on both sides of it.
      () => {
        const now = stripsOf(store.tracks.peek()).find((s) => s.id === strip.id) ?? strip;
        return control === "volume" ? now.gainDb : now.pans[Math.max(0, channel)] ?? 0;
      },
    ),
  );

  // The panel may open before the first track list push: read the list once.
  useEffect(() => {
    if (store.tracks.value.length === 0)
      void act("mixer", async () => {
        await readUnlessPushed(store.tracks, context.api.tracks.getAll());
      });
  }, []);

  // Meters draw on every frame without re-rendering the strips.
  useEffect(() => store.meterFrame.subscribe((frame) => mixer.meters.show(frame, performance.now())), [store, mixer]);

  const error = store.lastError.value?.where === "mixer" ? store.lastError.value.message : null;

  return (
    <section class="mixer" aria-label="Mixer">
      <div class="mixer-bar">
        <label>
          Pan law{" "}
          <select
            aria-label="Pan law centre depth"
            value={String(mixer.panDepth.value)}
            onChange={(event) => {
              const depth = Number((event.currentTarget as HTMLSelectElement).value);
              if (!isPanDepth(depth)) return;
              void context.edit("mixer", "Change pan law", [MIX], async () => {
                await context.api.mix.setPanDepth(depth);
                mixer.panDepth.value = depth;
              });
            }}
          >
            {PAN_DEPTHS.map((depth) => (
              <option key={depth} value={String(depth)}>
                {depth} dB
              </option>
            ))}
          </select>
        </label>
        <label>
          Meters{" "}
          <select
            aria-label="Meters"
            value={mixer.preFaderMeters.value ? "pre" : "post"}
            onChange={(event) => {
              const pre = (event.currentTarget as HTMLSelectElement).value === "pre";
              void act("mixer", async () => {
                await context.bridge.call("metering.setPreFader", { enabled: pre });
                mixer.preFaderMeters.value = pre;
              });
            }}
          >
            <option value="post">post-fader</option>
            <option value="pre">pre-fader</option>
          </select>
        </label>
        {error && (
          <p class="error" role="alert">
            {error}
          </p>
        )}
      </div>
      <div class="strips-area">
        <div class="strips" role="list" aria-label="Channel strips">
          {rows.map((strip) => (
            <ChannelStrip key={strip.id} strip={strip} strips={strips} context={context} api={api} mixer={mixer} inserts={inserts} controls={controls} measure={measure} />
          ))}
        </div>
        {master && (
          <div class="master-strip" role="list" aria-label="Master strip">
            <ChannelStrip strip={master} strips={strips} context={context} api={api} mixer={mixer} inserts={inserts} controls={controls} measure={measure} />
          </div>
        )}
      </div>
    </section>
  );
}
