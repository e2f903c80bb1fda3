import { useState } from "preact/hooks";
import { tooltip } from "../ui/Tooltip";
import type { ControlSink } from "./controlSink";
import { FADER_MARKS, dbOfPosition, formatDb, formatPan, parseDb, positionOfDb } from "./faderLaw";

/** A slider a hand drags: while dragging it shows the hand's position and gives each value
    to the sink (`toSent` turns the slider's value into what is sent); afterwards it shows
    what the native side says again. */
function useDrag(sink: ControlSink, toSent: (sliderValue: number) => number) {
  const [dragging, setDragging] = useState<number | null>(null);
  const release = () => {
    setDragging(null);
    void sink.end();
  };
  const handlers = {
    onPointerDown: () => sink.begin(),
    onInput: (event: Event) => {
      const value = Number((event.currentTarget as HTMLInputElement).value);
      setDragging(value);
      void sink.set(toSent(value));
    },
    onChange: release,
    onPointerUp: release,
    onBlur: release,
  };
  return { dragging, handlers };
}

/** A vertical fader over the fader law's positions, with its value typed or dragged.
    While dragging, the fader shows the hand's position; afterwards the native gain. */
export function Fader({ name, label, gainDb, sink }: { name: string; label: string; gainDb: number; sink: ControlSink }) {
  const { dragging, handlers } = useDrag(sink, dbOfPosition);
  const position = dragging ?? positionOfDb(gainDb);
  const shownDb = dragging === null ? gainDb : dbOfPosition(dragging);
  const nudge = (deltaDb: number) => void sink.nudge(Math.min(6, Math.max(-100, (gainDb <= -100 ? -60 : gainDb) + deltaDb)));

  return (
    <div class="fader">
      <div class="fader-track">
        <input
          type="range"
          class="fader-input"
          aria-label={label}
          aria-valuetext={`${formatDb(shownDb)} dB`}
          aria-keyshortcuts="ArrowUp ArrowDown PageUp PageDown"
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
          onDblClick={() => void sink.set(0)}
          {...tooltip("Drag or use the arrow keys; double-click for 0 dB")}
        />
        <ol class="fader-marks" aria-hidden="true">
          {FADER_MARKS.map((mark) => (
            <li key={mark.db} style={{ bottom: `${mark.position * 100}%` }}>
              {mark.label}
            </li>
          ))}
        </ol>
      </div>
      <GainReadout name={name} db={shownDb} onCommit={(db) => void sink.set(db)} />
    </div>
  );
}

/** The gain as a number that turns into a field on click. */
export function GainReadout({ name, db, onCommit }: { name: string; db: number; onCommit: (db: number) => void }) {
  const [editing, setEditing] = useState(false);
  if (!editing)
    return (
      <button type="button" class="readout gain" aria-label={`Gain of ${name} in dB`} {...tooltip("Click to type a gain")} onClick={() => setEditing(true)}>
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

/** A horizontal pan slider from -1 (left) to 1 (right); double-click returns it to `centre`. */
export function PanControl({ label, value, centre, sink }: { label: string; value: number; centre: number; sink: ControlSink }) {
  const { dragging, handlers } = useDrag(sink, (pan) => pan);
  const shown = dragging ?? value;
  return (
    <input
      type="range"
      class="pan"
      aria-label={label}
      aria-valuetext={formatPan(shown)}
      {...tooltip(`${label}: ${formatPan(shown)} (double-click to reset)`)}
      min="-1"
      max="1"
      step="0.01"
      value={String(shown)}
      {...handlers}
      onKeyDown={(event) => {
        const step = { ArrowRight: 0.01, ArrowUp: 0.01, ArrowLeft: -0.01, ArrowDown: -0.01 }[event.key];
        if (step === undefined) return;
        event.preventDefault();
        void sink.nudge(Math.max(-1, Math.min(1, Math.round((value + step) * 100) / 100)));
      }}
      onDblClick={() => void sink.set(centre)}
    />
  );
}

export function StripToggle({ label, name, on, kind, onClick }: { label: string; name: string; on: boolean; kind: string; onClick: () => void }) {
  return (
    <button type="button" class={`toggle ${kind} ${on ? "active" : ""}`} aria-label={name} aria-pressed={on} {...tooltip(name)} onClick={onClick}>
      {label}
    </button>
  );
}
