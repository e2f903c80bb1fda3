import { signal } from "@preact/signals";

export type NoticeKind = "error" | "warning" | "info";

export interface NoticeAction {
  label: string;
  run: () => unknown;
  /** Why the action cannot run now (its tooltip), or null when it can. */
  unavailableReason?: () => string | null;
}

/** One notice of the notice area. */
export interface Notice {
  /** Showing a notice with the key of a shown one replaces it in place. */
  key: string;
  kind: NoticeKind;
  /** The plain sentence: what happened, naming the file or track, then what to do. */
  text: string;
  /** The native text behind it, for Details; empty for none. */
  details: string;
  actions: NoticeAction[];
  /** A state notice lasts while its state does (its owner dismisses it); any other
      leaves after `TRANSIENT_MS` unless the pointer or the focus is on it. */
  lasting: boolean;
  /** The native code it reports ("recordingWarning" codes), for actions other features add. */
  code?: string;
}

export type NoticeInput = Omit<Notice, "details" | "actions" | "lasting" | "key"> &
  Partial<Pick<Notice, "details" | "actions" | "lasting" | "key">>;

/** How long a transient notice stays. */
export const TRANSIENT_MS = 12000;

/** Actions another feature offers on notices of a native code (a recording warning's
    "Open Session Settings…"); asked each time such a notice is shown. */
export type ActionProvider = (notice: Notice) => NoticeAction[];

export interface Timers {
  set: (run: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
}

const realTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** The notices of the page: the background events and failures that are no answer to
    something the user just did beside its control. Newest last. Transient notices leave
    on their own; a held one (hovered or focused) waits until it is let go. */
export function createNoticeCenter(timers: Timers = realTimers) {
  const notices = signal<Notice[]>([]);
  const providers = new Map<string, Set<ActionProvider>>();
  const expiry = new Map<string, unknown>();
  const held = new Set<string>();
  let next = 0;

  const stopTimer = (key: string) => {
    if (expiry.has(key)) timers.clear(expiry.get(key));
    expiry.delete(key);
  };
  const startTimer = (notice: Notice) => {
    stopTimer(notice.key);
    if (!notice.lasting && !held.has(notice.key)) expiry.set(notice.key, timers.set(() => dismiss(notice.key), TRANSIENT_MS));
  };

  const dismiss = (key: string) => {
    stopTimer(key);
    held.delete(key);
    if (notices.peek().some((n) => n.key === key)) notices.value = notices.peek().filter((n) => n.key !== key);
  };

  /** Shows a notice; answers its key. */
  const show = (input: NoticeInput): string => {
    const base: Notice = { details: "", actions: [], lasting: false, ...input, key: input.key ?? `notice-${++next}` };
    const offered = base.code ? [...(providers.get(base.code) ?? [])].flatMap((provide) => provide(base)) : [];
    const notice = { ...base, actions: [...base.actions, ...offered] };
    // Read without subscribing: a notice shown from an effect must not make it depend on the list.
    const shown = notices.peek();
    const at = shown.findIndex((n) => n.key === notice.key);
    notices.value = at < 0 ? [...shown, notice] : shown.map((n, i) => (i === at ? notice : n));
    startTimer(notice);
    return notice.key;
  };

  return {
    notices,
    show,
    dismiss,
    /** The pointer or the focus is on the notice: it stays until `release`. */
    hold: (key: string) => {
      held.add(key);
      stopTimer(key);
    },
    release: (key: string) => {
      held.delete(key);
      const notice = notices.peek().find((n) => n.key === key);
      if (notice) startTimer(notice);
    },
    /** Offers actions on the notices of a native code; answers the function that stops it. */
    offerActions: (code: string, provider: ActionProvider): (() => void) => {
      let set = providers.get(code);
      if (!set) providers.set(code, (set = new Set()));
      set.add(provider);
      return () => set!.delete(provider);
    },
    isShown: (key: string) => notices.peek().some((n) => n.key === key),
  };
}

export type NoticeCenter = ReturnType<typeof createNoticeCenter>;
