/** The arrange view's commands that menus and shortcuts elsewhere on the page may run. */
export type ArrangeCommand = "split" | "delete" | "selectAll" | "zoomIn" | "zoomOut" | "importAudio";

let handler: ((command: ArrangeCommand) => void) | null = null;

/** Runs a command in the arrange view; false when no arrange view is showing. */
export function runArrangeCommand(command: ArrangeCommand): boolean {
  if (!handler) return false;
  handler(command);
  return true;
}

/** Installs the showing arrange view's handler; the returned function removes it. */
export function handleArrangeCommands(next: (command: ArrangeCommand) => void): () => void {
  handler = next;
  return () => {
    if (handler === next) handler = null;
  };
}
