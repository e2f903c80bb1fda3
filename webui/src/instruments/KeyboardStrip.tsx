import { useRef } from "preact/hooks";

const NAMES = ["C", "C♯", "D", "D♯", "E", "F", "F♯", "G", "G♯", "A", "A♯", "B"];
const isBlack = (pitch: number) => [1, 3, 6, 8, 10].includes(pitch % 12);

/** "C4" for 60. */
export const noteName = (pitch: number) => `${NAMES[pitch % 12]}${Math.floor(pitch / 12) - 1}`;

/** Two octaves of keys that play the track's instrument while held: each key is a button
    named by its note; pointer and Space/Enter press it, release lets it go. */
export function KeyboardStrip(props: { owner: string; lowest?: number; onNoteOn: (pitch: number, velocity: number) => void; onNoteOff: (pitch: number) => void }) {
  const lowest = props.lowest ?? 48;
  const held = useRef<number | null>(null);
  const press = (pitch: number) => {
    if (held.current !== null) props.onNoteOff(held.current);
    held.current = pitch;
    props.onNoteOn(pitch, 100);
  };
  const release = () => {
    if (held.current === null) return;
    props.onNoteOff(held.current);
    held.current = null;
  };
  const keys = Array.from({ length: 24 }, (_, i) => lowest + i);
  return (
    <div class="keyboard-strip" role="group" aria-label={`Keyboard of ${props.owner}`} onPointerLeave={release}>
      {keys.map((pitch) => (
        <button
          key={pitch}
          type="button"
          class={`key ${isBlack(pitch) ? "black" : "white"}`}
          aria-label={noteName(pitch)}
          onPointerDown={(event) => {
            (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
            press(pitch);
          }}
          onPointerUp={release}
          onPointerCancel={release}
          onKeyDown={(event) => {
            if ((event.key === " " || event.key === "Enter") && !event.repeat) {
              event.preventDefault();
              press(pitch);
            }
          }}
          onKeyUp={(event) => (event.key === " " || event.key === "Enter") && release()}
          onBlur={release}
        />
      ))}
    </div>
  );
}
