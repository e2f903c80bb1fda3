import type { Call } from "../methods";

/** A refused chain: the chain reader's text, or "FX Designer insert not found". */
export interface ChainRefusal {
  ok: false;
  error: string;
}

export interface QuillmoorFxMethods {
  "quillmoorFx.getChain": { params: { insertId: string }; result: unknown[] };
  "quillmoorFx.setChain": { params: { trackId: string; insertId: string; chain: unknown }; result: unknown[] | ChainRefusal };
  "quillmoorFx.getChat": { params: { insertId: string }; result: unknown };
  "quillmoorFx.setChat": { params: { trackId: string; insertId: string; messages: unknown }; result: boolean };
}

/** The "quillmoorFx." family: the chain and the conversation of one FX Designer insert.
    Every change is pushed to the main view ("quillmoorFxChain", "quillmoorFxChat"), so
    every view of the insert follows it. */
export function quillmoorFxFamily(call: Call) {
  return {
    /** The chain the designer runs ([] when no FX Designer has that id). */
    getChain: (insertId: string) => call("quillmoorFx.getChain", { insertId }),
    /** The normalised chain now running, or the refusal. */
    setChain: (trackId: string, insertId: string, chain: unknown) => call("quillmoorFx.setChain", { trackId, insertId, chain }),
    getChat: (insertId: string) => call("quillmoorFx.getChat", { insertId }),
    setChat: (trackId: string, insertId: string, messages: unknown) => call("quillmoorFx.setChat", { trackId, insertId, messages }),
  };
}
