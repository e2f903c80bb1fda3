import { computed, signal } from "@preact/signals";
import { TempoMap } from "../../time/timeline";
import type { EditorHost } from "../editorState";
import type { EditCommand } from "../gestures";
import type { PreviewSender } from "../preview";
import { editRequestOf, type WindowContext } from "./windowProtocol";

/** How long a window waits for the context that follows its edit before it draws the
    context it has again. */
export const CONTEXT_WAIT_MS = 3000;

/** The editor's host inside the MIDI editor window or a tool window: the regions of the
    latest context, and edits relayed to the main page, which runs them and sends the next
    context. An edit resolves when that context arrives (or after a while without one). */
export function createWindowHost(relay: (request: Record<string, unknown>) => Promise<unknown>, preview: PreviewSender) {
  const context = signal<WindowContext | null>(null);
  const waiting: (() => void)[] = [];

  const regions = computed(() => context.value?.regions ?? []);
  const tempoMap = computed(() => {
    const tempo = context.value?.tempo;
    return tempo ? TempoMap.constant(tempo.bpm, { numerator: tempo.numerator, denominator: tempo.denominator }) : TempoMap.constant(120);
  });

  /** A new context from the main page: edits waiting for it are done. */
  const receive = (next: WindowContext) => {
    context.value = next;
    for (const done of waiting.splice(0)) done();
  };

  const run = async (command: EditCommand) => {
    const arrived = new Promise<void>((resolve) => {
      const timer = setTimeout(() => {
        const at = waiting.indexOf(done);
        if (at >= 0) waiting.splice(at, 1);
        resolve();
      }, CONTEXT_WAIT_MS);
      const done = () => {
        clearTimeout(timer);
        resolve();
      };
      waiting.push(done);
    });
    await relay(editRequestOf(command));
    await arrived;
    return null;
  };

  const host: EditorHost = { regions, tempoMap, run, preview, liveKeys: signal(new Set<number>()) };
  return { host, context, receive };
}
