import { signal } from "@preact/signals";
import { chainToSend } from "./chainModel";
import type { ChainEditor } from "./chainEditor";
import { ChatMessage, newestWithin } from "./chat";
import { askService, AskOptions, buildRequest } from "./generationService";
import { limitedValues } from "./limitedValues";
import { checkReply } from "./replyCheck";

export interface ChatSessionOptions {
  editor: ChainEditor;
  /** The service's address at the moment of asking ("" when none is set). */
  address: () => string;
  /** Stores the conversation with the insert. */
  store: (messages: ChatMessage[]) => Promise<unknown>;
  ask?: AskOptions;
  /** The wait for one answer, read at each request. */
  timeoutMs: () => number;
}

/** One FX Designer's conversation with a chain generation service: a description goes
    out with the current chain; the answer is checked before anything of it reaches the
    program, its text joins the conversation, and a chain that passes goes to the program,
    whose answer decides. Every exchange ends with the conversation stored. */
export function createChatSession(options: ChatSessionOptions) {
  const messages = signal<ChatMessage[]>([]);
  const waiting = signal(false);
  let cancel: AbortController | null = null;

  const say = (message: ChatMessage) => (messages.value = newestWithin([...messages.peek(), message]));
  const note = (content: string) => say({ role: "note", content });

  const exchange = async (description: string) => {
    say({ role: "user", content: description });
    waiting.value = true;
    cancel = new AbortController();
    let answer;
    try {
      // The chain with the user's last edit in it, once the program has answered it.
      const body = buildRequest(messages.peek(), chainToSend(await options.editor.settledChain()));
      if (body === null) {
        note("The description was not sent: with the chain it makes a request larger than 64 KiB.");
        return;
      }
      answer = await askService(options.address(), body, { ...options.ask, timeoutMs: options.timeoutMs(), cancel: cancel.signal });
    } finally {
      waiting.value = false;
      cancel = null;
    }
    if (!answer.ok) {
      note(answer.cancelled ? "Cancelled: no chain was asked for." : `The generation service's answer was not used: ${answer.reason}.`);
      return;
    }
    const checked = checkReply(answer.body);
    if (!checked.ok) {
      note(`The generation service's answer was not used: ${checked.reason}.`);
      return;
    }
    if (checked.reply.trim() !== "") say({ role: "assistant", content: checked.reply });
    if (checked.chain.kind === "rejected") note(`The suggested chain was not used: ${checked.chain.reason}`);
    if (checked.chain.kind !== "valid") return;

    const sent = checked.chain.value;
    const refusal = await options.editor.apply(sent);
    if (refusal !== null) {
      note(`The suggested chain was not used: ${refusal}`);
      return;
    }
    const limited = limitedValues(sent, chainToSend(options.editor.accepted.peek()));
    note(limited.length === 0 ? "The suggested chain is playing." : `The suggested chain is playing, with values limited to their range: ${limited.join(", ")}.`);
  };

  return {
    messages,
    waiting,
    /** Sends a description; resolves once the exchange has ended and been stored. */
    async send(description: string) {
      const text = description.trim();
      if (text === "" || waiting.peek()) return;
      try {
        await exchange(text);
      } finally {
        await options.store(messages.peek()).catch(() => undefined);
      }
    },
    cancel: () => cancel?.abort(),
  };
}

export type ChatSession = ReturnType<typeof createChatSession>;
