import { readUnlessPushed } from "../state/store";
import { useEffect, useMemo, useRef } from "preact/hooks";
import type { AppContext } from "../app/context";
import { AUTOMATION_MODES } from "../automation/modes";
import { trackMuteTarget } from "../automation/targets";
import { writePassesOf } from "../automation/writePasses";
import { tooltip } from "../ui/Tooltip";
import type { ControlSink } from "./controlSink";
import { Fader, PanControl, StripToggle } from "./controls";
import type { BridgeApi } from "../bridge/api";
import { InsertSlots } from "./inserts/InsertSlots";
import type { InsertsState } from "./inserts/insertsState";
import { METER_FLOOR_DB } from "./meterScale";
import type { MixerState } from "./mixerState";
import { SendsSection } from "./sends/SendsSection";
import { feedersOf } from "./sends/sendRows";
import { outputChoices, type Strip } from "./strips";

export interface StripControls {
  /** The sink of a continuous control of a strip: its fader, or pan of `channel`. */
  sinkFor: (strip: Strip, control: "volume" | "pan", channel: number) => ControlSink;
}

/** One strip of the mixer: name (a bus carries its band and what feeds it), output,
    automation mode, insert slots, pans, switches, fader and meter, then its sends. */
export function ChannelStrip(props: {
  strip: Strip;
  strips: Strip[];
  context: AppContext;
  api: BridgeApi["tracks"];
  mixer: MixerState;
  inserts: InsertsState;
  controls: StripControls;
  measure?: (trackId: string) => void;
}) {
  const { strip, strips, context, api, mixer, inserts, controls, measure } = props;
  const { store } = context;
  const where = `mixer:${strip.id}`;
  const error = store.lastError.value?.where === where ? store.lastError.value.message : null;
  const name = strip.name;
  const records = store.capabilities.value.canRecordAudio === true;

  /** One edit of this strip; after a refusal the strip shows the native list again. */
  const change = (label: string, action: () => Promise<unknown>) =>
    context.edit(where, label, [strip.id], action).then(async (result) => {
      if (result === undefined) await readUnlessPushed(store.tracks, context.api.tracks.getAll().catch(() => undefined));
    });

  const choices = outputChoices(strip, strips);
  const clipped = mixer.meters.clipped.value.has(strip.id);
  const feeders = strip.kind === "bus" ? feedersOf(strip, strips, store.sends.value) : [];

  return (
    <div class={`strip ${strip.kind}`} role="listitem" aria-label={`${name} strip`} data-strip-id={strip.id} style={strip.color ? { "--strip-colour": strip.color } : undefined}>
      {strip.kind === "bus" && (
        <div class="bus-band" {...tooltip(feeders.length ? `From: ${feeders.join(", ")}` : "Nothing feeds this bus yet")}>
          Bus
        </div>
      )}
      <div class="strip-name">{name}</div>
      {strip.kind === "bus" && <div class="strip-feeders">From: {feeders.length ? feeders.join(", ") : "–"}</div>}

      {strip.kind !== "master" ? (
        <select
          aria-label={`Output of ${name}`}
          value={strip.output}
          onChange={(event) => {
            const choice = choices.find((c) => c.key === (event.currentTarget as HTMLSelectElement).value);
            if (choice) void change("Change output", () => api.setOutputRouting(strip.id, choice.routing));
          }}
        >
          {choices.map((choice) => (
            <option key={choice.key} value={choice.key}>
              {choice.label}
            </option>
          ))}
        </select>
      ) : (
        <div class="strip-output muted">Output</div>
      )}

      <select
        class="automation-mode"
        aria-label={`Automation mode of ${name}`}
        value={strip.automationMode}
        onChange={(event) => {
          const mode = (event.currentTarget as HTMLSelectElement).value;
          void change("Change automation mode", () => context.bridge.call("tracks.setAutomationMode", { trackId: strip.id, automationMode: mode }));
        }}
      >
        {AUTOMATION_MODES.map(({ mode, label }) => (
          <option key={mode} value={mode}>
            {label}
          </option>
        ))}
      </select>

      <InsertSlots trackId={strip.id} trackName={name} inserts={inserts} context={context} />

      <div class="pans">
        {strip.pans.map((pan, index) => (
          <PanControl
            key={index}
            label={strip.pans.length === 1 ? `Pan of ${name}` : `${index === 0 ? "Left" : "Right"} channel pan of ${name}`}
            value={pan}
            centre={strip.pans.length === 1 ? 0 : index === 0 ? -1 : 1}
            sink={controls.sinkFor(strip, "pan", strip.pans.length === 1 ? -1 : index)}
          />
        ))}
      </div>

      {strip.kind !== "master" && (
        <div class="strip-buttons" role="group" aria-label={`${name} switches`}>
          <MuteSwitch strip={strip} context={context} change={(muted) => change(muted ? "Mute track" : "Unmute track", () => api.setMute(strip.id, muted))} />
          <StripToggle label="S" name={`Solo ${name}`} on={strip.soloed} kind="solo" onClick={() => change(strip.soloed ? "Unsolo track" : "Solo track", () => api.setSolo(strip.id, !strip.soloed))} />
          <StripToggle label="Safe" name={`Solo safe ${name}`} on={strip.soloSafe} kind="safe" onClick={() => change("Change solo safe", () => api.setSoloSafe(strip.id, !strip.soloSafe))} />
          {records && strip.kind === "track" && (
            <>
              <StripToggle
                label="R"
                name={`Record arm ${name}`}
                on={strip.armed}
                kind="record"
                onClick={() =>
                  strip.recordEnableRefusal && !strip.armed
                    ? (store.lastError.value = { where, message: strip.recordEnableRefusal })
                    : void context.act(where, () => api.setArm(strip.id, !strip.armed))
                }
              />
              <StripToggle
                label="I"
                name={`Input monitoring ${name}`}
                on={strip.inputMonitor}
                kind="monitor"
                onClick={() => change(strip.inputMonitor ? "Stop monitoring input" : "Monitor input", () => api.setInputMonitor(strip.id, !strip.inputMonitor))}
              />
            </>
          )}
        </div>
      )}

      <div class="fader-meter">
        <Fader name={name} label={`Volume of ${name}`} gainDb={strip.gainDb} sink={controls.sinkFor(strip, "volume", 0)} />
        <div class="meter">
          <button
            type="button"
            class={`clip ${clipped ? "lit" : ""}`}
            aria-label={`Clip indicator of ${name}`}
            aria-pressed={clipped}
            {...tooltip(clipped ? "The signal reached full scale. Click to clear." : "No clipping")}
            onClick={() => mixer.meters.clearClip(strip.id)}
          />
          <MeterCanvas trackId={strip.id} name={name} mixer={mixer} />
        </div>
      </div>

      {strip.kind !== "master" && <SendsSection strip={strip} strips={strips} context={context} />}

      {measure && (
        <button type="button" class="strip-measure" aria-label={`Measure ${name}…`} {...tooltip("Loudness and spectrum of this strip")} onClick={() => measure(strip.id)}>
          Measure…
        </button>
      )}

      {error && (
        <p class="error strip-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

function MeterCanvas({ trackId, name, mixer }: { trackId: string; name: string; mixer: MixerState }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const readout = useRef<HTMLSpanElement>(null);
  useEffect(() => (canvas.current ? mixer.meters.attach(trackId, canvas.current, readout.current) : undefined), [trackId, mixer]);
  return (
    <>
      <canvas ref={canvas} class="meter-canvas" role="img" aria-label={`Level meter of ${name}`} />
      {/* A meter, not a live status: it changes with every meter frame, and is read when asked. */}
      <span
        ref={readout}
        class="peak-readout"
        role="meter"
        aria-label={`Peak level of ${name} in dBFS`}
        aria-valuemin={METER_FLOOR_DB}
        aria-valuemax={0}
        {...tooltip("Held peak (dBFS)")}
      />
    </>
  );
}

/** One sink per strip and control for as long as the panel lives, so a drag keeps its
    gesture across the renders it causes. */
export function useSinks(make: (strip: Strip, control: "volume" | "pan", channel: number) => ControlSink): StripControls {
  const made = useMemo(() => new Map<string, ControlSink>(), []);
  const maker = useRef(make);
  maker.current = make;
  return useMemo(
    () => ({
      sinkFor: (strip, control, channel) => {
        const key = `${strip.id} ${control} ${channel} ${strip.channelCount}`;
        let sink = made.get(key);
        if (!sink) made.set(key, (sink = maker.current(strip, control, channel)));
        return sink;
      },
    }),
    [made],
  );
}

/** A strip's mute. While the transport plays a track in a writing mode, pressing it writes
    the mute lane (in Touch for as long as it is held, in Latch until the transport stops)
    and it shows what the pass writes; otherwise a press switches the track's mute. */
function MuteSwitch({ strip, context, change }: { strip: Strip; context: AppContext; change: (muted: boolean) => Promise<unknown> }) {
  const passes = writePassesOf(context);
  const target = useMemo(trackMuteTarget, []);
  const shown = useRef(strip.muted);
  const written = passes.writtenValue(strip.id, target);
  shown.current = written === null ? strip.muted : written >= 0.5;
  const sink = useMemo(
    () =>
      passes.sink(
        strip.id,
        target,
        { begin: () => {}, set: (value) => change(value >= 0.5), nudge: (value) => change(value >= 0.5), end: async () => {} },
        () => (strip.muted ? 1 : 0),
      ),
    [strip.id, strip.muted],
  );
  /** A pointer press already switched: the click that follows it does nothing more. */
  const pressed = useRef(false);
  const name = `Mute ${strip.name}`;
  const release = () => {
    if (!pressed.current) return;
    void sink.end();
    // The click that follows the release comes in the same turn.
    setTimeout(() => (pressed.current = false), 0);
  };
  return (
    <button
      type="button"
      class={`toggle mute ${shown.current ? "active" : ""}`}
      aria-label={name}
      aria-pressed={shown.current}
      {...tooltip(name)}
      onPointerDown={(event) => {
        if (event.button !== 0) return;
        pressed.current = true;
        try {
          (event.currentTarget as HTMLElement).setPointerCapture(event.pointerId);
        } catch {
          // A pointer the element cannot hold still ends with its own pointerup.
        }
        sink.begin();
        void sink.set(shown.current ? 0 : 1);
      }}
      onPointerUp={release}
      onPointerCancel={release}
      onClick={() => {
        if (pressed.current) return;
        // From the keyboard: a press and release at once.
        sink.begin();
        void sink.set(shown.current ? 0 : 1);
        void sink.end();
      }}
    >
      M
    </button>
  );
}
