import type { AppContext } from "../app/context";
import { chooseAndImportMidi } from "./midiImport";

/** The MIDI items of the menus: File > Import MIDI File…; the arrange view registers
    Edit > Open in MIDI Editor and Insert > New MIDI Region (they act on its selection). */
export function registerMidiCommands(context: AppContext): () => void {
  const inSession = () => context.screen.value === "daw" && context.connected;
  return context.commands.registerAll({
    "file.importMidi": { run: () => chooseAndImportMidi(context), enabled: inSession },
  });
}
