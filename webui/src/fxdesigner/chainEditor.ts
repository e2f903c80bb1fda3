import { batch, signal } from "@preact/signals";
import { latestSender } from "../mixer/latestSender";
import { Chain, chainOfAnswer, chainToSend, DraftBlock, refusalOfAnswer } from "./chainModel";

/** Sends a whole chain to the program and answers what it said: the normalised chain now
    running, or a refusal {"ok": false, "error"}. */
export type SendChain = (chain: unknown) => Promise<unknown>;

/** The chain one view of an FX Designer edits. Every edit is shown at once and sends the
    whole chain; while a request is in flight newer edits replace each other and only the
    newest goes next. The program's answer to the newest edit replaces what is shown; a
    refusal shows its text and puts back the last chain the program accepted.
    The program pushes the outcome of every request, this view's own included, in the order
    it ran them; a push is read back before it is handled, so it can come after the answers
    to later requests. A push that comes while one of this view's own requests is still to
    be pushed is therefore older than that request and changes nothing. A push after all of
    them (another view's edit) is the chain the program runs: it replaces the accepted chain,
    and what is shown unless an edit of this view still waits to be sent. */
export function createChainEditor(send: SendChain) {
  /** The last chain the program accepted. */
  const accepted = signal<Chain>([]);
  /** What the page shows: the accepted chain with the edits still on their way. */
  const shown = signal<Chain>([]);
  /** Blocks added that hold no module yet (the page's own until their first module). */
  const drafts = signal<DraftBlock[]>([]);
  /** The last refusal, until the next accepted edit. */
  const problem = signal<string | null>(null);

  let editSequence = 0;
  let sentSequence = 0;
  let answeredSequence = 0;
  /** This view's requests so far, the pushes of them still to come, and the last request
      whose answer a push taken since has overtaken. */
  let requests = 0;
  let pushesDue = 0;
  let overtaken = 0;

  const adopt = (chain: Chain, newest: boolean) =>
    batch(() => {
      accepted.value = chain;
      if (newest) shown.value = chain;
    });

  /** Sends a chain; its answer (a failure as a refusal), and whether a push taken while it
      was on its way has made it out of date. */
  const request = async (chain: unknown): Promise<{ answer: unknown; current: boolean }> => {
    const number = ++requests;
    ++pushesDue;
    let answer: unknown;
    try {
      answer = await send(chain);
    } catch (error) {
      answer = { ok: false, error: error instanceof Error ? error.message : String(error) };
    }
    return { answer, current: number > overtaken };
  };

  const sender = latestSender(async ({ chain, sequence }: { chain: Chain; sequence: number }) => {
    sentSequence = sequence;
    const { answer, current } = await request(chainToSend(chain));
    answeredSequence = sequence;
    const newest = current && sequence === editSequence;
    const next = chainOfAnswer(answer);
    if (next) {
      if (current) adopt(next, newest);
      if (newest) problem.value = null;
    } else {
      problem.value = refusalOfAnswer(answer);
      if (newest) shown.value = accepted.peek();
    }
  });

  return {
    accepted,
    shown,
    drafts,
    problem,
    /** Shows an edited chain and sends it. */
    edit(chain: Chain) {
      shown.value = chain;
      void sender({ chain, sequence: ++editSequence });
    },
    /** The chain read from the program (when the view opens or comes back to the front). */
    receive(answer: unknown) {
      const chain = chainOfAnswer(answer);
      if (chain) adopt(chain, answeredSequence === editSequence);
    },
    /** What the program pushed after a request for this insert, a refusal included. */
    pushed(answer: unknown) {
      if (pushesDue > 0) {
        --pushesDue;
        return;
      }
      const chain = chainOfAnswer(answer);
      if (!chain) return;
      overtaken = requests;
      adopt(chain, sentSequence === editSequence);
    },
    /** Sends a chain written by hand, after any edit on its way; answers the refusal text,
        or null once the program runs it (and the page shows it). */
    async apply(chain: unknown): Promise<string | null> {
      await sender.settled();
      const { answer, current } = await request(chain);
      const next = chainOfAnswer(answer);
      if (!next) return refusalOfAnswer(answer);
      batch(() => {
        if (current) adopt(next, answeredSequence === editSequence);
        problem.value = null;
      });
      return null;
    },
    /** Resolves once no edit is on its way. */
    settled: () => sender.settled(),
    /** The chain the program runs once the edits on their way are answered: what "Copy
        chain", the JSON dialog and the chat start from, so that the last edit is in it. */
    async settledChain(): Promise<Chain> {
      await sender.settled();
      return accepted.peek();
    },
  };
}

export type ChainEditor = ReturnType<typeof createChainEditor>;
