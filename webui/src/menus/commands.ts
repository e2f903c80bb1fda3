import { signal } from "@preact/signals";

/** One thing the user can ask for from a menu, a shortcut or a button. */
export interface Command {
  run: () => unknown;
  /** False greys the command out; absent means always available. */
  enabled?: () => boolean;
  /** A command that switches something on and off says whether it is on. */
  checked?: () => boolean;
  /** Why the command is not available, for its tooltip. */
  unavailableReason?: () => string;
  /** The menu item's text when it changes ("Undo “Move region”"); the menu's own otherwise. */
  label?: () => string;
}

/** The commands of the menus and the keyboard, by id. Screens register the commands they
    own (the arrange view its edit and zoom commands) and take them away when they go;
    an id nobody registered is shown disabled. */
export class CommandRegistry {
  private readonly commands = new Map<string, Command>();
  /** Bumped on every registration change, so menus that read it re-render. */
  readonly revision = signal(0);

  register(id: string, command: Command): () => void {
    this.commands.set(id, command);
    this.revision.value++;
    return () => {
      if (this.commands.get(id) !== command) return;
      this.commands.delete(id);
      this.revision.value++;
    };
  }

  registerAll(commands: Record<string, Command>): () => void {
    const undo = Object.entries(commands).map(([id, command]) => this.register(id, command));
    return () => undo.forEach((u) => u());
  }

  isEnabled(id: string): boolean {
    const command = this.commands.get(id);
    return command !== undefined && (command.enabled?.() ?? true);
  }

  isChecked(id: string): boolean | undefined {
    return this.commands.get(id)?.checked?.();
  }

  labelOf(id: string): string | undefined {
    return this.commands.get(id)?.label?.();
  }

  unavailableReason(id: string): string | undefined {
    return this.commands.get(id)?.unavailableReason?.();
  }

  /** Runs the command when it is available; false when it is not. */
  run(id: string): boolean {
    const command = this.commands.get(id);
    if (!command || !(command.enabled?.() ?? true)) return false;
    void command.run();
    return true;
  }
}
