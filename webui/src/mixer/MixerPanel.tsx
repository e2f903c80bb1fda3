import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { AppContext } from "../app/context";
import { FADER_MARKS, dbOfPosition, formatDb, formatPan, parseDb, positionOfDb } from "./faderLaw";
import { latestSender } from "./latestSender";
import type { BridgeApi } from "../bridge/api";
import type { MixerState } from "./mixerState";
import { InsertSlots } from "./inserts/InsertSlots";
import type { InsertsState } from "./inserts/insertsState";
import { isPanDepth, outputChoices, PAN_DEPTHS, Strip, stripsOf } from "./strips";

/** The mixer panel under the arrange view: one strip per track and bus, then the master.
    Every control sends its change and shows what the native track list says afterwards. */
export function MixerPanel({ context, mixer, inserts }: { context: AppContext; mixer: MixerState; inserts: InsertsState }) {
  const { store, act } = context;
  const api = context.api.tracks;
  const strips = stripsOf(store.tracks.value);

  // The panel may open before the first track list push: read the list once.
  useEffect(() => {
    if (store.tracks.value.length === 0)
      void act("mixer", async () => {
        store.tracks.value = await context.api.tracks.getAll();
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
              void act("mixer", async () => {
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
        {error && (
          <p class="error" role="alert">
            {error}
          </p>
        )}
      </div>
      <div class="strips" role="list" aria-label="Channel strips">
        {strips.map((strip) => (
          <ChannelStrip key={strip.id} strip={strip} strips={strips} context={context} api={api} mixer={mixer} inserts={inserts} />
        ))}
      </div>
    </section>
  );
}

function ChannelStrip({ strip, strips, context, api, mixer, inserts }: { strip: Strip; strips: Strip[]; context: AppContext; api: BridgeApi["tracks"]; mixer: MixerState; inserts: InsertsState }) {
  const { store, act } = context;
  const where = `mixer:${strip.id}`;
  const error = store.lastError.value?.where === where ? store.lastError.value.message : null;
  const name = strip.name;

  /** Runs a change; after a refusal the strip shows the native list again. */
  const change = (action: () => Promise<unknown>) =>
    act(where, action).then(async (result) => {
      if (result === undefined)
        await context.api.tracks.getAll().then((list) => (store.tracks.value = list)).catch(() => {});
    });

  const choices = outputChoices(strip, strips);
  const clipped = mixer.meters.clipped.value.has(strip.id);

  return (
    <div class={`strip ${strip.kind}`} role="listitem" aria-label={`${name} strip`} style={strip.color ? { "--strip-colour": strip.color } : undefined}>
      <div class="strip-name" title={name}>
        {name}
      </div>

      {strip.kind !== "master" ? (
        <select
          aria-label={`Output of ${name}`}
          value={strip.output}
          onChange={(event) => {
            const choice = choices.find((c) => c.key === (event.currentTarget as HTMLSelectElement).value);
            if (choice) void change(() => api.setOutputRouting(strip.id, choice.routing));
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

      <InsertSlots trackId={strip.id} trackName={name} inserts={inserts} context={context} />

      <div class="pans">
        {strip.pans.map((pan, index) => (
          <PanControl
            key={index}
            label={strip.pans.length === 1 ? `Pan of ${name}` : `${index === 0 ? "Left" : "Right"} channel pan of ${name}`}
            value={pan}
            centre={strip.pans.length === 1 ? 0 : index === 0 ? -1 : 1}
            onChange={(value) => change(() => api.setPan(strip.id, value, strip.pans.length === 1 ? -1 : index))}
          />
        ))}
      </div>

      {strip.kind !== "master" && (
        <div class="strip-buttons" role="group" aria-label={`${name} switches`}>
          <StripToggle label="M" name={`Mute ${name}`} on={strip.muted} kind="mute" onClick={() => change(() => api.setMute(strip.id, !strip.muted))} />
          <StripToggle label="S" name={`Solo ${name}`} on={strip.soloed} kind="solo" onClick={() => change(() => api.setSolo(strip.id, !strip.soloed))} />
          <StripToggle label="Safe" name={`Solo safe ${name}`} on={strip.soloSafe} kind="safe" onClick={() => change(() => api.setSoloSafe(strip.id, !strip.soloSafe))} />
        </div>
      )}

      <div class="fader-meter">
        <Fader name={name} gainDb={strip.gainDb} onChange={(db) => change(() => api.setGain(strip.id, db))} />
        <div class="meter">
          <button
            type="button"
            class={`clip ${clipped ? "lit" : ""}`}
            aria-label={`Clip indicator of ${name}`}
            aria-pressed={clipped}
            title={clipped ? "The signal reached full scale. Click to clear." : "No clipping"}
            onClick={() => mixer.meters.clearClip(strip.id)}
          />
          <MeterCanvas trackId={strip.id} name={name} mixer={mixer} />
        </div>
      </div>

      {error && (
        <p class="error strip-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

function StripToggle({ label, name, on, kind, onClick }: { label: string; name: string; on: boolean; kind: string; onClick: () => void }) {
  return (
    <button type="button" class={`toggle ${kind} ${on ? "active" : ""}`} aria-label={name} aria-pressed={on} title={name} onClick={onClick}>
      {label}
    </button>
  );
}

function MeterCanvas({ trackId, name, mixer }: { trackId: string; name: string; mixer: MixerState }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const readout = useRef<HTMLOutputElement>(null);
  useEffect(() => (canvas.current ? mixer.meters.attach(trackId, canvas.current, readout.current) : undefined), [trackId, mixer]);
  return (
    <>
      <canvas ref={canvas} class="meter-canvas" role="img" aria-label={`Level meter of ${name}`} />
      <output ref={readout} class="peak-readout" aria-label={`Peak level of ${name} in dBFS`} title="Held peak (dBFS)" />
    </>
  );
}

/** A vertical fader over the fader law's positions, with its value typed or dragged.
    While dragging, the fader shows the hand's position; afterwards the native gain. */
function Fader({ name, gainDb, onChange }: { name: string; gainDb: number; onChange: (db: number) => Promise<unknown> }) {
  const { dragging, send: sender, handlers } = useDrag(onChange, dbOfPosition);

  const position = dragging ?? positionOfDb(gainDb);
  const shownDb = dragging === null ? gainDb : dbOfPosition(dragging);
  const nudge = (deltaDb: number) => void sender(Math.min(6, Math.max(-100, (gainDb <= -100 ? -60 : gainDb) + deltaDb)));

  return (
    <div class="fader">
      <div class="fader-track">
        <input
          type="range"
          class="fader-input"
          aria-label={`Volume of ${name}`}
          aria-valuetext={`${formatDb(shownDb)} dB`}
          min="0"
          max="1"
          step="0.001"
          value={String(position)}
          {...handlers}
          onKeyDown={(event) => {
            const step = { ArrowUp: 0.5, ArrowRight: 0.5, ArrowDown: -0.5, ArrowLeft: -0.5, PageUp: 3, PageDown: -3 }[event.key];
            if (step === undefined) return;
            event.preventDefault();
            nudge(step);
          }}
          onDblClick={() => void sender(0)}
        />
        <ol class="fader-marks" aria-hidden="true">
          {FADER_MARKS.map((mark) => (
            <li key={mark.db} style={{ bottom: `${mark.position * 100}%` }}>
              {mark.label}
            </li>
          ))}
        </ol>
      </div>
      <GainReadout name={name} db={shownDb} onCommit={(db) => void sender(db)} />
    </div>
  );
}

function GainReadout({ name, db, onCommit }: { name: string; db: number; onCommit: (db: number) => void }) {
  const [editing, setEditing] = useState(false);
  if (!editing)
    return (
      <button type="button" class="readout gain" aria-label={`Gain of ${name} in dB`} title="Click to type a gain" onClick={() => setEditing(true)}>
        {formatDb(db)}
      </button>
    );
  return (
    <input
      class="readout gain"
      aria-label={`Gain of ${name} in dB`}
      defaultValue={formatDb(db)}
      ref={(input) => input?.select()}
      onKeyDown={(event) => {
        if (event.key === "Enter") {
          const typed = parseDb((event.currentTarget as HTMLInputElement).value);
          if (typed !== null) onCommit(typed);
          setEditing(false);
        } else if (event.key === "Escape") setEditing(false);
      }}
      onBlur={() => setEditing(false)}
    />
  );
}

function PanControl({ label, value, centre, onChange }: { label: string; value: number; centre: number; onChange: (pan: number) => Promise<unknown> }) {
  const { dragging, send: sender, handlers } = useDrag(onChange, (pan) => pan);
  const shown = dragging ?? value;
  return (
    <input
      type="range"
      class="pan"
      aria-label={label}
      aria-valuetext={formatPan(shown)}
      title={`${label}: ${formatPan(shown)} (double-click to reset)`}
      min="-1"
      max="1"
      step="0.01"
      value={String(shown)}
      {...handlers}
      onDblClick={() => void sender(centre)}
    />
  );
}

/** A slider the hand drags: while dragging it shows the hand's position and sends the
    latest value (`toSent` turns the slider's value into what is sent); afterwards it shows
    what the native side says again. */
function useDrag(onChange: (value: number) => Promise<unknown>, toSent: (sliderValue: number) => number) {
  const [dragging, setDragging] = useState<number | null>(null);
  const sendRef = useRef(onChange);
  sendRef.current = onChange;
  const send = useMemo(() => latestSender((value: number) => sendRef.current(value)), []);
  const release = () => setDragging(null);
  const handlers = {
    onInput: (event: Event) => {
      const value = Number((event.currentTarget as HTMLInputElement).value);
      setDragging(value);
      void send(toSent(value));
    },
    onChange: release,
    onPointerUp: release,
    onBlur: release,
  };
  return { dragging, send, handlers };
}
