import { computed, signal } from "@preact/signals";
import { restoreTo, type Call, type RestoreOutcome } from "./restorePlan";
import { idOf, sameState, scopeOf, stateBytes, type Scope, type ScopePart, type ScopeState } from "./sessionScope";

/** An entry that carries its own inverse, for edits whose state the scope reads cannot
    restore (a MIDI editor's notes, a region job's previous region). Both functions throw
    when they fail; the history then keeps the entry where it was. */
export interface UndoEntry {
  label: string;
  undo: () => Promise<unknown>;
  redo: () => Promise<unknown>;
  /** Entries of one key pushed within `COALESCE_MS` of each other become one step. */
  coalesceKey?: string;
  /** What the entry holds, for the history's size bound; 1 KiB when not given. */
  bytes?: number;
}

export interface PerformOptions {
  /** Steps of one key within `COALESCE_MS` of each other become one (arrow nudges of one control). */
  coalesceKey?: string;
}

/** An open gesture (a fader, pan or point drag, a write pass): one step from press to
    release, however many commands it sends. */
export interface Gesture {
  /** The gesture is over: reads the scope back and records the step (none when nothing changed). */
  end: () => Promise<void>;
}

/** What the history needs of the page. */
export interface HistoryDependencies {
  /** The scope as the page's lists hold it now (the store, with the latest read-back). */
  known: (scope: Scope) => Promise<ScopeState>;
  /** The scope as the native side holds it now. */
  read: (scope: Scope) => Promise<ScopeState>;
  /** Waits, bounded, until the store shows what was last read back. */
  settle: () => Promise<void>;
  call: Call;
  /** An undo or redo that failed: its label, the reason and the refused command. */
  failed: (verb: "undo" | "redo", label: string, reason: string, command: string) => void;
  now: () => number;
}

interface ScopeStep {
  kind: "scope";
  label: string;
  scope: Scope;
  before: ScopeState;
  after: ScopeState;
  coalesceKey?: string;
  at: number;
  bytes: number;
}

interface EntryStep {
  kind: "entry";
  label: string;
  entry: UndoEntry;
  coalesceKey?: string;
  at: number;
  bytes: number;
}

type Step = ScopeStep | EntryStep;

export const DEFAULT_STEP_LIMIT = 200;
export const MIN_STEP_LIMIT = 50;
export const MAX_STEP_LIMIT = 500;
export const BYTE_LIMIT = 64 * 1024 * 1024;
export const COALESCE_MS = 1000;
const DEFAULT_ENTRY_BYTES = 1024;

/** One undo history per session. Every edit the page makes goes through `perform` (or a
    gesture): the scope it names is taken before and read back after, and a change becomes
    a step. Undo and redo bring the scope back to a recorded state by sending only the
    difference, so they are safe to repeat after a failure. Edits, undos and redos run one
    at a time, in the order they were asked for; Undo and Redo are unavailable while one
    runs and while the history is locked (a session loading). The oldest steps go beyond
    the step limit or 64 MiB of recorded state. */
export function createUndoHistory(deps: HistoryDependencies) {
  const undoStack = signal<Step[]>([]);
  const redoStack = signal<Step[]>([]);
  const running = signal(0);
  const openGestures = signal(0);
  const locked = signal(false);
  let stepLimit = DEFAULT_STEP_LIMIT;
  /** The step the saved document ends with: null for the start of the history, `lost`
      once that place was dropped from the history. */
  let savedAt: Step | null | "lost" = null;
  const savedRevision = signal(0);
  let queue: Promise<unknown> = Promise.resolve();

  const busy = computed(() => running.value > 0 || openGestures.value > 0);
  const top = <T>(stack: T[]) => stack[stack.length - 1];

  /** Runs operations one at a time. */
  const enqueue = <T>(operation: () => Promise<T>): Promise<T> => {
    running.value = running.peek() + 1;
    const result = queue.then(operation, operation);
    queue = result.then(
      () => void (running.value = running.peek() - 1),
      () => void (running.value = running.peek() - 1),
    );
    return result;
  };

  const bound = (steps: Step[]): Step[] => {
    let bytes = steps.reduce((n, s) => n + s.bytes, 0);
    let first = 0;
    while (steps.length - first > stepLimit || (bytes > BYTE_LIMIT && steps.length - first > 1)) {
      bytes -= steps[first].bytes;
      if (savedAt === null || savedAt === steps[first]) savedAt = "lost";
      first++;
    }
    return first > 0 ? steps.slice(first) : steps;
  };

  /** A new step: it joins the top one when both carry the same key and come close
      together; a new step makes the redo steps unreachable. */
  const record = (step: Step) => {
    const last = top(undoStack.peek());
    if (
      step.coalesceKey !== undefined && last?.coalesceKey === step.coalesceKey && redoStack.peek().length === 0 &&
      step.at - last.at <= COALESCE_MS && last !== savedAt
    ) {
      const merged: Step =
        last.kind === "scope" && step.kind === "scope"
          ? { ...last, after: step.after, at: step.at, bytes: stateBytes(last.before) + stateBytes(step.after) }
          : last.kind === "entry" && step.kind === "entry"
            ? { ...last, at: step.at, entry: { ...last.entry, redo: step.entry.redo }, bytes: last.bytes + step.bytes }
            : step;
      if (merged !== step) {
        undoStack.value = [...undoStack.peek().slice(0, -1), merged];
        return;
      }
    }
    if (savedAt !== null && savedAt !== "lost" && redoStack.peek().includes(savedAt)) savedAt = "lost";
    redoStack.value = [];
    undoStack.value = bound([...undoStack.peek(), step]);
    savedRevision.value = savedRevision.peek() + 1;
  };

  /** Reads the scope back after an action and records the change, if any. Tracks the
      action made (with the rows in the scope) join the scope with their regions, lanes and
      sends, so a redo makes them whole again. */
  const finish = async (label: string, scope: Scope, before: ScopeState, coalesceKey?: string) => {
    let after = await deps.read(scope);
    if (scope.tracks && before.tracks && after.tracks) {
      const had = new Set(before.tracks.map(idOf));
      const made = after.tracks.map(idOf).filter((id) => !had.has(id) && !scope.trackIds.includes(id));
      if (made.length > 0) {
        scope = { ...scope, trackIds: [...scope.trackIds, ...made] };
        before = { ...before, regions: before.regions ?? [], sends: before.sends ?? [] };
        after = await deps.read(scope);
      }
    }
    if (!sameState(before, after))
      record({ kind: "scope", label, scope, before, after, coalesceKey, at: deps.now(), bytes: stateBytes(before) + stateBytes(after) });
    await deps.settle();
  };

  const restore = async (verb: "undo" | "redo", step: Step): Promise<boolean> => {
    if (step.kind === "entry") {
      try {
        await (verb === "undo" ? step.entry.undo() : step.entry.redo());
        return true;
      } catch (error) {
        deps.failed(verb, step.label, error instanceof Error ? error.message : String(error), "");
        return false;
      }
    }
    let outcome: RestoreOutcome;
    try {
      outcome = await restoreTo(verb === "undo" ? step.before : step.after, step.scope, deps.read, deps.call);
    } catch (error) {
      deps.failed(verb, step.label, error instanceof Error ? error.message : String(error), "");
      return false;
    }
    await deps.settle();
    if (!outcome.ok)
      deps.failed(verb, step.label, outcome.reason, outcome.refused ? `${outcome.refused.method} ${JSON.stringify(outcome.refused.params)}` : "");
    return outcome.ok;
  };

  /** Takes the top step of one stack back (undo) or forward (redo). */
  const travel = (verb: "undo" | "redo") =>
    enqueue(async () => {
      const from = verb === "undo" ? undoStack : redoStack;
      const to = verb === "undo" ? redoStack : undoStack;
      const step = top(from.peek());
      if (!step) return false;
      if (!(await restore(verb, step))) return false;
      from.value = from.peek().slice(0, -1);
      to.value = [...to.peek(), step];
      savedRevision.value = savedRevision.peek() + 1;
      return true;
    });

  const available = (stack: typeof undoStack) => computed(() => stack.value.length > 0 && !busy.value && !locked.value);

  return {
    /** "Move region" of the step Undo would take back; empty when there is none. */
    undoLabel: computed(() => top(undoStack.value)?.label ?? ""),
    redoLabel: computed(() => top(redoStack.value)?.label ?? ""),
    canUndo: available(undoStack),
    canRedo: available(redoStack),
    /** An edit, undo or redo is running, or a gesture is open. */
    busy,
    /** While set (a session loading), Undo and Redo are unavailable. */
    locked,
    /** Whether the session is where it was last saved (or began): false after any step
        away from it, true again once undo or redo comes back to it. */
    atSavedState: computed(() => {
      void savedRevision.value;
      return savedAt !== "lost" && (top(undoStack.value) ?? null) === savedAt;
    }),
    depth: computed(() => ({ undo: undoStack.value.length, redo: redoStack.value.length })),

    /** Runs `action` as one step touching `parts`. A refused action changes nothing and
        records nothing; one that fails half way records what it changed. */
    perform<T>(label: string, parts: readonly ScopePart[], action: () => Promise<T>, options: PerformOptions = {}): Promise<T> {
      const scope = scopeOf(parts);
      return enqueue(async () => {
        const before = await deps.known(scope);
        let result: T;
        try {
          result = await action();
        } catch (error) {
          await finish(label, scope, before, options.coalesceKey);
          throw error;
        }
        await finish(label, scope, before, options.coalesceKey);
        return result;
      });
    },

    /** Opens a gesture over `parts`: the state is taken now; `end` records the step. */
    beginGesture(label: string, parts: readonly ScopePart[], options: PerformOptions = {}): Gesture {
      const scope = scopeOf(parts);
      const before = deps.known(scope);
      openGestures.value = openGestures.peek() + 1;
      let ended = false;
      return {
        end: async () => {
          if (ended) return;
          ended = true;
          openGestures.value = openGestures.peek() - 1;
          const state = await before;
          await enqueue(() => finish(label, scope, state, options.coalesceKey));
        },
      };
    },

    /** Records an entry that carries its own inverse (its edit is done already). One that
        comes while an edit, undo or redo runs (a background job finishing) waits its turn,
        so the running one takes its own step off the stack, not this entry. */
    push(entry: UndoEntry): void {
      const step: EntryStep = { kind: "entry", label: entry.label, entry, coalesceKey: entry.coalesceKey, at: deps.now(), bytes: entry.bytes ?? DEFAULT_ENTRY_BYTES };
      if (running.peek() > 0) void enqueue(async () => record(step));
      else record(step);
    },

    undo: () => travel("undo"),
    redo: () => travel("redo"),

    /** A new, opened or closed session: nothing to undo, and this is the saved state. */
    clear(): void {
      undoStack.value = [];
      redoStack.value = [];
      savedAt = null;
      savedRevision.value = savedRevision.peek() + 1;
    },

    /** The session was saved: this is the state the document holds. */
    markSaved(): void {
      savedAt = top(undoStack.peek()) ?? null;
      savedRevision.value = savedRevision.peek() + 1;
    },

    /** At most `steps` steps are kept (between `MIN_STEP_LIMIT` and `MAX_STEP_LIMIT`). */
    setStepLimit(steps: number): void {
      stepLimit = Math.round(Math.min(MAX_STEP_LIMIT, Math.max(MIN_STEP_LIMIT, steps)));
      undoStack.value = bound(undoStack.peek());
    },

    /** Waits until every edit, undo and redo asked for so far has run. */
    idle: () => queue,
  };
}

export type UndoHistory = ReturnType<typeof createUndoHistory>;
