import { batch, signal } from "@preact/signals";
import { latestSender } from "../mixer/latestSender";
import { Chain, chainOfAnswer, chainToSend, DraftBlock, refusalOfAnswer } from "./chainModel";

/** Sends a whole chain to the program and answers what it said: the normalised chain now
    running, or a refusal {"ok": false, "error"}. */
export type SendChain = (chain: unknown) => Promise<unknown>;

/** The chain one view of an FX Designer edits. Every edit is shown at once and sends the
    whole chain; while a request is in flight newer edits replace each other and only the
    newest goes next. The program's answer to the newest edit replaces what is shown; a
    refusal shows its text and puts back the last chain the program accepted. Pushed
    chains of the same insert (another view's edits) are taken the same way, unless an
    edit of this view is still on its way. */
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
  let answeredSequence = 0;

  const adopt = (chain: Chain, newest: boolean) =>
    batch(() => {
      accepted.value = chain;
      if (newest) shown.value = chain;
    });

  const sender = latestSender(async ({ chain, sequence }: { chain: Chain; sequence: number }) => {
    let answer: unknown;
    try {
      answer = await send(chainToSend(chain));
    } catch (error) {
      answer = { ok: false, error: error instanceof Error ? error.message : String(error) };
    }
    answeredSequence = sequence;
    const newest = sequence === editSequence;
    const next = chainOfAnswer(answer);
    if (next) {
      adopt(next, newest);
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
    /** The chain read when the view opens, or pushed after another view's edit. */
    receive(answer: unknown) {
      const chain = chainOfAnswer(answer);
      if (chain) adopt(chain, answeredSequence === editSequence);
    },
    /** Sends a chain written by hand, after any edit on its way; answers the refusal text,
        or null once the program runs it (and the page shows it). */
    async apply(chain: unknown): Promise<string | null> {
      await sender.settled();
      let answer: unknown;
      try {
        answer = await send(chain);
      } catch (error) {
        return error instanceof Error ? error.message : String(error);
      }
      const next = chainOfAnswer(answer);
      if (!next) return refusalOfAnswer(answer);
      batch(() => {
        adopt(next, answeredSequence === editSequence);
        problem.value = null;
      });
      return null;
    },
    /** Resolves once no edit is on its way. */
    settled: () => sender.settled(),
  };
}

export type ChainEditor = ReturnType<typeof createChainEditor>;
