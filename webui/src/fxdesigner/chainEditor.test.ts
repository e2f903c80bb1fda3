import { describe, expect, it } from "vitest";
import { addModule, blockFromDraft, Chain, changeModule } from "./chainModel";
import { createChainEditor } from "./chainEditor";

/** A program that answers each chain by hand: with ids given to new blocks, or a refusal. */
function program() {
  const requests: { chain: unknown; answer: (value: unknown) => void }[] = [];
  const send = (chain: unknown) => new Promise<unknown>((answer) => requests.push({ chain, answer }));
  const normalise = (chain: unknown) => (chain as { id?: string }[]).map((b, i) => ({ ...b, id: b.id ?? `new${i}` }));
  return { requests, send, accept: (i: number) => requests[i].answer(normalise(requests[i].chain)), refuse: (i: number, error: string) => requests[i].answer({ ok: false, error }) };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const gainChain = (): Chain => blockFromDraft([], { key: 1, name: "Block 1" }, "gain", "")!;

describe("editing a chain against the program", () => {
  it("sends the newest of quick edits, and the newest answer decides what is shown", async () => {
    const p = program();
    const editor = createChainEditor(p.send);
    const first = gainChain();
    editor.edit(first);
    const louder = (db: number) => changeModule(first, 0, 0, { params: { gainDb: db } });
    editor.edit(louder(1));
    editor.edit(louder(2));
    expect(editor.shown.value[0].modules[0].params.gainDb).toBe(2);
    expect(p.requests).toHaveLength(1);

    p.accept(0);
    await flush();
    expect(editor.accepted.value[0].id).toBe("new0");
    expect(editor.shown.value[0].modules[0].params.gainDb).toBe(2) ;
    expect(p.requests).toHaveLength(2);
    expect((p.requests[1].chain as { modules: { params: { gainDb: number } }[] }[])[0].modules[0].params.gainDb).toBe(2);

    p.accept(1);
    await flush();
    expect(editor.shown.value).toEqual(editor.accepted.value);
    await editor.settled();
  });

  it("gives the chain to copy only once the last edit is answered", async () => {
    const p = program();
    const editor = createChainEditor(p.send);
    const first = gainChain();
    editor.edit(first);
    editor.edit(changeModule(first, 0, 0, { params: { gainDb: 4 } }));
    let copied: Chain | null = null;
    void editor.settledChain().then((chain) => (copied = chain));
    p.accept(0);
    await flush();
    expect(copied).toBeNull();
    p.accept(1);
    await flush();
    expect(copied![0].modules[0].params.gainDb).toBe(4);
    expect(await editor.settledChain()).toBe(editor.accepted.value);
  });

  it("shows a refusal and puts back the last accepted chain", async () => {
    const p = program();
    const editor = createChainEditor(p.send);
    editor.receive([{ id: "kept", name: "Block 1", description: "", volumeDb: 0, pan: 0, modules: [{ type: "gain", name: "Gain", description: "", params: { gainDb: 0, mix: 1 } }] }]);
    const kept = editor.shown.value;
    editor.edit(addModule(kept, 0, "eq")!);
    p.refuse(0, "Unknown module type 'Reverbb'");
    await flush();
    expect(editor.problem.value).toBe("Unknown module type 'Reverbb'");
    expect(editor.shown.value).toEqual(kept);

    editor.edit(addModule(kept, 0, "eq")!);
    p.accept(1);
    await flush();
    expect(editor.problem.value).toBeNull();
    expect(editor.shown.value[0].modules.map((m) => m.type)).toEqual(["gain", "eq"]);
  });

  it("follows another view's chain unless its own edit is on the way", async () => {
    const p = program();
    const editor = createChainEditor(p.send);
    editor.edit(gainChain());
    editor.receive([]);
    expect(editor.shown.value).toHaveLength(1);
    p.accept(0);
    await flush();
    editor.receive([]);
    expect(editor.shown.value).toEqual([]);
    editor.receive({ ok: false, error: "ignored" });
    expect(editor.shown.value).toEqual([]);
  });

  it("answers a hand-written chain's refusal and changes nothing", async () => {
    const p = program();
    const editor = createChainEditor(p.send);
    const applied = editor.apply({ chain: [{ modules: [{ type: "Reverbb", params: {} }] }]});
    await flush();
    p.refuse(0, "Unknown module type 'Reverbb'");
    expect(await applied).toBe("Unknown module type 'Reverbb'");
    expect(editor.shown.value).toEqual([]);
    expect(editor.problem.value).toBeNull();
  });

  describe("pushes read back late", () => {
    /** A program that runs each chain at once, in the order sent, and pushes its outcome;
        answers and pushes reach the view only when the test lets them, in any order. */
    function pushingProgram() {
      const p = program();
      const pushes: unknown[] = [];
      const send = (chain: unknown) => {
        const answer = p.send(chain);
        pushes.push(chain);
        return answer;
      };
      return { ...p, send, pushes };
    }
    const delay = (params: Record<string, number>): Chain => [
      { id: "echo", name: "Block 2", description: "", volumeDb: 0, pan: 0, bypassed: false, modules: [{ type: "delay", name: "Delay", description: "", bypassed: false, params: { tempoSync: 0, noteValue: 2, ...params } }] },
    ];
    const paramsShown = (editor: ReturnType<typeof createChainEditor>) => editor.shown.value[0]?.modules[0]?.params;

    it("an own edit's push that comes after a later answer changes nothing, and the next edit builds on the newest", async () => {
      const p = pushingProgram();
      const editor = createChainEditor(p.send);
      editor.edit(delay({}));
      p.accept(0);
      await flush();
      editor.edit(changeModule(editor.shown.peek(), 0, 0, { params: { tempoSync: 1 } }));
      p.accept(1);
      await flush();

      // The push of the first edit, before Sync, is handled only now.
      editor.pushed(p.pushes[0]);
      expect(paramsShown(editor)).toMatchObject({ tempoSync: 1 });
      expect(editor.accepted.value[0].modules[0].params.tempoSync).toBe(1);

      editor.edit(changeModule(editor.shown.peek(), 0, 0, { params: { noteValue: 1 } }));
      expect(p.requests[2].chain).toMatchObject([{ modules: [{ params: { tempoSync: 1, noteValue: 1 } }] }]);
      p.accept(2);
      await flush();
      // The push of Sync comes after the answer to the note, then the note's own.
      for (const push of p.pushes.slice(1)) {
        editor.pushed(push);
        expect(paramsShown(editor)).toMatchObject({ tempoSync: 1, noteValue: 1 });
        expect(editor.accepted.value[0].modules[0].params).toMatchObject({ tempoSync: 1, noteValue: 1 });
      }
    });

    it("a refused request's push counts as its own, and another view's edit after them all is taken", async () => {
      const p = pushingProgram();
      const editor = createChainEditor(p.send);
      editor.edit(delay({}));
      p.accept(0);
      const applied = editor.apply([{ modules: [{ type: "Reverbb", params: {} }] }]);
      await flush();
      p.refuse(1, "Unknown module type 'Reverbb'");
      expect(await applied).toBe("Unknown module type 'Reverbb'");
      editor.pushed({ ok: false, error: "Unknown module type 'Reverbb'" });
      editor.pushed(p.pushes[0]);
      expect(paramsShown(editor)).toMatchObject({ tempoSync: 0 });

      const elsewhere = delay({ tempoSync: 1, noteValue: 5 });
      editor.pushed(elsewhere);
      expect(editor.shown.value).toEqual(elsewhere);
      expect(editor.accepted.value).toEqual(elsewhere);
    });

    it("another view's edit pushed before the answer to an earlier own request outlives that answer", async () => {
      const p = pushingProgram();
      const editor = createChainEditor(p.send);
      editor.edit(delay({ noteValue: 1 }));
      editor.pushed(p.pushes[0]);
      const elsewhere = delay({ noteValue: 7 });
      editor.pushed(elsewhere);
      p.accept(0);
      await flush();
      expect(editor.shown.value).toEqual(elsewhere);
      expect(editor.accepted.value).toEqual(elsewhere);
      await editor.settled();
    });

    it("keeps an edit waiting to be sent over another view's push", async () => {
      const p = pushingProgram();
      const editor = createChainEditor(p.send);
      editor.edit(delay({ noteValue: 1 }));
      editor.edit(delay({ noteValue: 3 }));
      editor.pushed(p.pushes[0]);
      editor.pushed(delay({ noteValue: 7 }));
      expect(paramsShown(editor)).toMatchObject({ noteValue: 3 });
      p.accept(0);
      await flush();
      p.accept(1);
      await flush();
      editor.pushed(p.pushes[1]);
      expect(paramsShown(editor)).toMatchObject({ noteValue: 3 });
    });
  });
});
