import { describe, expect, it } from "vitest";
import {
  addBlockRefusal, addModule, addModuleRefusal, blockFromDraft, Chain, chainOfAnswer, chainToSend, changeBlock, changeModule,
  freeBlockName, moveModule, ownerNames, refusalOfAnswer, removeModule,
} from "./chainModel";
import { MODULE_TYPES } from "./moduleTable";

/** A chain as the program answers it: ids given, every parameter present. */
const answer = () => [
  {
    id: "aaaa", name: "Vocal", description: "AI generated effect chain.", volumeDb: -3, pan: 0.25,
    modules: [
      { type: "eq", name: "EQ", description: "Generated DSP module.", params: { midGainDb: 6, midFreqHz: 1000 } },
      { type: "compressor", name: "Squash", description: "Generated DSP module.", bypassed: true, params: { thresholdDb: -24 } },
    ],
  },
  { id: "bbbb", name: "Echo", description: "", volumeDb: 0, pan: 0, bypassed: true, modules: [{ type: "delay", name: "Delay", description: "", params: { tempoSync: 1, noteValue: 1 } }] },
];

describe("the page's chain model", () => {
  it("reads the program's answer and sends it back as it came, ids kept", () => {
    const chain = chainOfAnswer(answer())!;
    expect(chain.map((b) => b.id)).toEqual(["aaaa", "bbbb"]);
    expect(chainToSend(chain)).toEqual(answer());
  });

  it("tells answers from refusals", () => {
    expect(chainOfAnswer({ ok: false, error: "Unknown module type 'Gain'" })).toBeNull();
    expect(refusalOfAnswer({ ok: false, error: "Unknown module type 'Gain'" })).toBe("Unknown module type 'Gain'");
    expect(refusalOfAnswer([])).toBeNull();
    expect(chainOfAnswer([{ name: "no modules" }])).toBeNull();
  });

  it("keeps every block's id through each kind of edit, and a new block goes out without one", () => {
    const chain = chainOfAnswer(answer())!;
    const edits: [string, Chain | null][] = [
      ["parameter", changeModule(chain, 0, 0, { params: { midGainDb: -2 } })],
      ["bypass", changeModule(chain, 0, 1, { bypassed: false })],
      ["volume", changeBlock(chain, 1, { volumeDb: 6 })],
      ["move", moveModule(chain, 0, 1, 0)],
      ["add", addModule(chain, 1, "reverb")],
      ["remove", removeModule(chain, 0, 0)],
    ];
    for (const [what, edited] of edits) expect(chainToSend(edited!).map((b) => (b as { id?: string }).id), what).toEqual(["aaaa", "bbbb"]);

    // A new block is named by the page, so that edits sent before the answer keep it.
    const grown = blockFromDraft(chain, { key: 1, name: freeBlockName(chain) }, "gate")!;
    expect(chainToSend(grown)[2]).toEqual({ id: expect.stringMatching(/^[0-9a-f]{32}$/), name: "Block 1", description: "", volumeDb: 0, pan: 0, modules: [expect.objectContaining({ type: "gate", name: "Gate" })] });
    expect(blockFromDraft(chain, { key: 2, name: "x" }, "gate")![2].id).not.toBe(grown[2].id);
  });

  it("adds a module at its kind's defaults under a name no other module of the block has", () => {
    const chain = addModule(chainOfAnswer(answer())!, 0, "eq")!;
    const added = chain[0].modules[2];
    expect(added.name).toBe("EQ 2");
    expect(added.params).toEqual({ lowCutHz: 20, lowGainDb: 0, lowFreqHz: 160, midGainDb: 0, midFreqHz: 1200, midQ: 1, highGainDb: 0, highFreqHz: 8000 });
    expect(addModule(chain, 0, "Reverbb")).toBeNull();
  });

  it("moves within the block's ends and drops a block with its last module", () => {
    const chain = chainOfAnswer(answer())!;
    expect(moveModule(chain, 0, 0, 5)[0].modules.map((m) => m.name)).toEqual(["Squash", "EQ"]);
    expect(moveModule(chain, 0, 0, -1)).toBe(chain);
    expect(removeModule(chain, 1, 0).map((b) => b.id)).toEqual(["aaaa"]);
  });

  it("holds a chain to 16 blocks of 8 modules", () => {
    let chain: Chain = [];
    for (let i = 0; i < 16; ++i) chain = blockFromDraft(chain, { key: i, name: freeBlockName(chain) }, "gain")!;
    expect(chain.map((b) => b.name).slice(-2)).toEqual(["Block 15", "Block 16"]);
    expect(addBlockRefusal(chain.length)).toBe("A chain holds at most 16 blocks");
    expect(blockFromDraft(chain, { key: 99, name: "x" }, "gain")).toBeNull();
    for (let i = 1; i < 8; ++i) chain = addModule(chain, 0, "pan")!;
    expect(addModuleRefusal(chain[0])).toBe("A block holds at most 8 modules");
    expect(addModule(chain, 0, "pan")).toBeNull();
    expect(addModuleRefusal(chain[1])).toBeNull();
  });

  it("names blocks and modules apart for the controls, even when their names repeat", () => {
    const chain = chainOfAnswer(answer())!;
    const twins = [chain[0], { ...chain[0], name: "Vocal" }, { ...chain[1], name: " " }];
    expect(ownerNames(addModule(twins, 0, "eq")!)).toEqual([
      { block: "Vocal", modules: ["EQ in Vocal", "Squash in Vocal", "EQ 2 in Vocal"] },
      { block: "Vocal (2)", modules: ["EQ in Vocal (2)", "Squash in Vocal (2)"] },
      { block: "Block 3", modules: ["Delay in Block 3"] },
    ]);
  });

  it("has the fourteen kinds, each default inside its bounds", () => {
    expect(MODULE_TYPES.map((t) => t.type).sort()).toEqual(
      ["chorus", "compressor", "delay", "eq", "filter", "flanger", "gain", "gate", "limiter", "pan", "phaser", "reverb", "saturator", "transientShaper"],
    );
    for (const t of MODULE_TYPES) for (const p of t.parameters) expect(p.default >= p.min && p.default <= p.max, `${t.type}.${p.id}`).toBe(true);
  });
});
