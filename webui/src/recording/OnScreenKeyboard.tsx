import { useEffect, useRef, useState } from "preact/hooks";
import type { AppContext } from "../app/context";
import { isBlackKey, keysFrom, litAfter, noteName, pitchForKey, shiftedBase } from "./keyboardMapping";

/** The on-screen keyboard under the timeline: piano keys play on the armed and monitored
    MIDI tracks (and record while a take runs); with the focus in the panel, A to K play a
    white-key octave and Z and X move the octave. Keys light from the notes the program
    hears, hardware ones included. Leaving the panel or hiding it ends every note. */
export function OnScreenKeyboard({ context }: { context: AppContext }) {
  const [base, setBase] = useState(48);
  const [velocity, setVelocity] = useState(100);
  const [lit, setLit] = useState<Set<number>>(new Set());
  const held = useRef(new Set<number>());
  const call = (method: "midi.virtualNoteOn" | "midi.virtualNoteOff" | "midi.virtualAllNotesOff", params: Record<string, number> = {}) =>
    void context.act("keyboard", () => context.bridge.call(method, params));

  const press = (pitch: number) => {
    if (held.current.has(pitch)) return;
    held.current.add(pitch);
    call("midi.virtualNoteOn", { pitch, velocity });
  };
  const release = (pitch: number) => {
    if (!held.current.delete(pitch)) return;
    call("midi.virtualNoteOff", { pitch });
  };
  const releaseAll = () => {
    held.current.clear();
    call("midi.virtualAllNotesOff");
  };

  useEffect(() => context.pushes.on("midiInput", (data) => setLit((current) => litAfter(current, data))), [context]);
  // Hiding the panel ends what it holds.
  useEffect(() => () => void context.bridge.call("midi.virtualAllNotesOff").catch(() => {}), [context]);

  return (
    <div
      class="onscreen-keyboard"
      role="group"
      aria-label="On-screen keyboard"
      tabIndex={0}
      onKeyDown={(event) => {
        if (event.ctrlKey || event.metaKey || event.altKey || event.repeat) return;
        const shifted = shiftedBase(event.key, base);
        if (shifted !== null) {
          event.preventDefault();
          event.stopPropagation();
          releaseAll();
          setBase(shifted);
          return;
        }
        const pitch = pitchForKey(event.key, base);
        if (pitch === null) return;
        event.preventDefault();
        event.stopPropagation();
        press(pitch);
      }}
      onKeyUp={(event) => {
        const pitch = pitchForKey(event.key, base);
        if (pitch === null) return;
        event.preventDefault();
        event.stopPropagation();
        release(pitch);
      }}
      onBlur={(event) => {
        if (!(event.currentTarget as HTMLElement).contains(event.relatedTarget as Node | null)) releaseAll();
      }}
    >
      <div class="keyboard-controls">
        <label class="setting">
          <span>Velocity</span>
          <input type="range" aria-label="Velocity" min={1} max={127} value={velocity} onInput={(e) => setVelocity(Number((e.currentTarget as HTMLInputElement).value))} />
          <span class="value">{velocity}</span>
        </label>
        <span class="octave" aria-live="polite">
          {noteName(base)} – {noteName(Math.min(127, base + 24))} (Z/X: octave)
        </span>
      </div>
      <div class="keys">
        {keysFrom(base).map((pitch) => (
          <button
            key={pitch}
            type="button"
            class={`key ${isBlackKey(pitch) ? "black" : "white"} ${lit.has(pitch) ? "lit" : ""}`}
            aria-label={noteName(pitch)}
            aria-pressed={lit.has(pitch)}
            tabIndex={-1}
            onPointerDown={(event) => {
              press(pitch);
              try {
                (event.currentTarget as HTMLElement).setPointerCapture(event.pointerId);
              } catch {
                // A pointer the browser does not track (a synthetic one) plays without capture.
              }
            }}
            onPointerUp={() => release(pitch)}
            onPointerCancel={() => release(pitch)}
          />
        ))}
      </div>
    </div>
  );
}
