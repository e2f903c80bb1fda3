import { signal, useSignal } from "@preact/signals";
import { useRef } from "preact/hooks";
import { capturePointer } from "../arrange/pointer";
import { useCanvas } from "../arrange/useCanvas";
import { isBlackKey } from "./drawPianoRoll";
import type { EditorState } from "./editorState";
import { noteName } from "./noteNames";
import { pitchToY, yToPitch, type RollView } from "./rollGeometry";
import { tooltip } from "../ui/Tooltip";

interface KeysScene {
  width: number;
  height: number;
  view: RollView;
  lit: ReadonlySet<number>;
  colours: { white: string; black: string; lit: string; text: string; line: string };
}

function drawKeys(ctx: CanvasRenderingContext2D, scene: KeysScene) {
  const { width, height, view, lit, colours } = scene;
  ctx.clearRect(0, 0, width, height);
  ctx.font = "10px system-ui, sans-serif";
  ctx.textBaseline = "middle";
  for (let pitch = 0; pitch < 128; ++pitch) {
    const y = pitchToY(view, pitch);
    if (y + view.keyHeight < 0 || y > height) continue;
    const black = isBlackKey(pitch);
    ctx.fillStyle = lit.has(pitch) ? colours.lit : black ? colours.black : colours.white;
    ctx.fillRect(0, y, black ? width * 0.62 : width, view.keyHeight);
    ctx.fillStyle = colours.line;
    ctx.fillRect(0, y + view.keyHeight - 1, width, 1);
    if (pitch % 12 === 0 && view.keyHeight >= 8) {
      ctx.fillStyle = colours.text;
      ctx.fillText(noteName(pitch), width - 26, y + view.keyHeight / 2);
    }
  }
}

/** The keyboard beside the notes: a key plays its note while pressed, and keys light while
    a preview or a MIDI keyboard plays them. */
export function PianoKeys({ editor, trackId }: { editor: EditorState; trackId: string | null }) {
  const held = useRef(signal<number | null>(null)).current;
  const height = useSignal(0);
  const colours = useRef<KeysScene["colours"] | null>(null);
  const canvas = useCanvas<KeysScene>(
    (width, h) => {
      if (height.peek() !== h) queueMicrotask(() => (height.value = h));
      const style = getComputedStyle(document.documentElement);
      colours.current ??= {
        white: "#d8dbe2",
        black: "#16181d",
        lit: style.getPropertyValue("--accent").trim() || "#4f9cf9",
        text: "#16181d",
        line: style.getPropertyValue("--border").trim() || "#343945",
      };
      const lit = new Set(editor.host.liveKeys.value);
      if (held.value !== null) lit.add(held.value);
      return { width, height: h, view: editor.view.value, lit, colours: colours.current };
    },
    drawKeys,
  );

  const pitchAt = (event: PointerEvent) => yToPitch(editor.view.value, event.clientY - (event.currentTarget as HTMLElement).getBoundingClientRect().top);
  const release = () => {
    if (held.value === null) return;
    held.value = null;
    editor.preview.stop();
  };

  const view = editor.view.value;
  const octaves = Array.from({ length: 11 }, (_, i) => i * 12).filter((pitch) => {
    const y = pitchToY(view, pitch);
    return y >= 0 && y + view.keyHeight <= height.value;
  });
  return (
    <div class="piano-keys-area">
    <canvas
      ref={canvas}
      class="piano-keys"
      role="application"
      aria-label="Piano keys"
      aria-disabled={trackId === null}
      {...tooltip("Press a key to hear its note")}
      onPointerDown={(event) => {
        if (event.button !== 0 || trackId === null) return;
        capturePointer(event);
        held.value = pitchAt(event);
        editor.preview.start(trackId, held.value, 100);
      }}
      onPointerMove={(event) => {
        if (held.value === null || trackId === null) return;
        const pitch = pitchAt(event);
        if (pitch === held.value) return;
        held.value = pitch;
        editor.preview.start(trackId, pitch, 100);
      }}
      onPointerUp={release}
      onPointerCancel={release}
      onWheel={(event) => {
        event.preventDefault();
        editor.view.value = { ...editor.view.value, scrollY: Math.max(0, Math.min(128 * editor.view.value.keyHeight, editor.view.value.scrollY + event.deltaY)) };
      }}
    />
      {/* The C of each octave on screen, named over its key. */}
      <ul class="octave-keys" aria-label="Octaves">
        {octaves.map((pitch) => (
          <li key={pitch} aria-label={noteName(pitch)} style={{ top: `${pitchToY(view, pitch)}px`, height: `${view.keyHeight}px` }} />
        ))}
      </ul>
    </div>
  );
}
