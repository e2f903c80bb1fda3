import { useEffect } from "preact/hooks";
import type { AppContext } from "../app/context";
import { MidiEditor } from "./MidiEditor";
import type { MidiWorkspace } from "./midiWorkspace";

export const NEEDS_UNDO_HISTORY = "Undo comes with the page's undo history";

/** The MIDI editor in the main window's bottom panel. */
export function MainMidiEditor({ context, midi }: { context: AppContext; midi: MidiWorkspace }) {
  // Preview notes end when the editor goes.
  useEffect(() => {
    void midi.window.probe();
    return () => midi.editor.preview.stop();
  }, [midi]);
  const sink = midi.undoSink.value;
  const windowReason = midi.window.unavailable.value;

  if (midi.window.isOpen.value)
    return (
      <section class="midi-editor" role="region" aria-label="MIDI editor">
        <p class="placeholder midi-empty">
          The MIDI editor is open in its own window.{" "}
          <button type="button" onClick={midi.window.close}>
            Dock the editor
          </button>
        </p>
      </section>
    );

  return (
    <MidiEditor
      editor={midi.editor}
      actions={midi.actions}
      playheadTicks={midi.playheadTicks}
      docked={midi.docked.value}
      closeDocked={() => (midi.docked.value = null)}
      slots={{
        openTool: (tool) => (midi.docked.value = tool),
        openInWindowUnavailable: windowReason,
        openInWindow: () => void midi.window.open(),
        undoUnavailable: sink ? null : NEEDS_UNDO_HISTORY,
        undo: () => context.commands.run("edit.undo"),
        redo: () => context.commands.run("edit.redo"),
      }}
    />
  );
}
