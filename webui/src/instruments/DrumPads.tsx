import { useEffect, useRef, useState } from "preact/hooks";
import { Pad, PAD_KEYS, PAD_NOTE_MS, padVelocity } from "./drumPads";

/** A grid of pads that play a drum instrument: a click plays its piece at the velocity of
    the click's height (top 127, bottom 40), a key (1–9, then letters) at velocity 100; the
    pad flashes while its note sounds. */
export function DrumPads(props: { owner: string; pads: Pad[]; onHit: (note: number, velocity: number, durationMs: number) => void }) {
  const [lit, setLit] = useState<Set<number>>(new Set());
  const timers = useRef(new Map<number, number>());
  useEffect(() => () => timers.current.forEach((t) => clearTimeout(t)), []);

  const hit = (pad: Pad, velocity: number) => {
    props.onHit(pad.note, velocity, PAD_NOTE_MS);
    setLit((current) => new Set(current).add(pad.note));
    clearTimeout(timers.current.get(pad.note));
    timers.current.set(
      pad.note,
      window.setTimeout(() => {
        setLit((current) => {
          const next = new Set(current);
          next.delete(pad.note);
          return next;
        });
      }, PAD_NOTE_MS),
    );
  };

  return (
    <div
      class="drum-pads"
      role="group"
      aria-label={`Pads of ${props.owner}`}
      onKeyDown={(event) => {
        if (event.ctrlKey || event.metaKey || event.altKey || event.repeat) return;
        const index = PAD_KEYS.indexOf(event.key.toLowerCase());
        if (index < 0 || index >= props.pads.length) return;
        event.preventDefault();
        hit(props.pads[index], 100);
      }}
    >
      {props.pads.map((pad, index) => (
        <button
          key={pad.note}
          type="button"
          class={`drum-pad${lit.has(pad.note) ? " lit" : ""}`}
          aria-label={pad.name}
          aria-keyshortcuts={PAD_KEYS[index]}
          onPointerDown={(event) => {
            const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
            hit(pad, padVelocity(event.clientY - box.top, box.height));
          }}
          onKeyDown={(event) => {
            if (event.key !== " " && event.key !== "Enter") return;
            event.preventDefault();
            event.stopPropagation();
            if (!event.repeat) hit(pad, 100);
          }}
        >
          <span class="pad-name">{pad.name}</span>
          <span class="pad-key" aria-hidden="true">
            {PAD_KEYS[index]?.toUpperCase()}
          </span>
        </button>
      ))}
    </div>
  );
}
