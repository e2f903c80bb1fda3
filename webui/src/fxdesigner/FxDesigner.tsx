import { useSignal } from "@preact/signals";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { bridgeApiOver } from "../bridge/api";
import type { BridgeClient } from "../bridge/client";
import { isObject } from "../bridge/errors";
import type { PushDispatcher } from "../bridge/pushes";
import type { KeyValueStorage } from "../session/sessionMemory";
import { useInsertTelemetry } from "../plugins/useInsertTelemetry";
import { Dialog } from "../ui/Dialog";
import { tooltip } from "../ui/Tooltip";
import { BlockActions, BlockColumn } from "./BlockColumn";
import {
  addBlockRefusal, addModule, blockFromDraft, Chain, chainToSend, changeBlock, changeModule, DraftBlock, freeBlockName, moveModule, ownerNames,
  removeBlock, removeModule,
} from "./chainModel";
import { createChainEditor } from "./chainEditor";
import { chatOfStored } from "./chat";
import { ChatPanel } from "./ChatPanel";
import { createChatSession } from "./chatSession";
import { TIMEOUT_SETTING_KEY, timeoutFromSetting } from "./generationService";
import { nestingDepth } from "./replyCheck";
import { SERVICE_ADDRESS_KEY, serviceAddressProblem } from "./serviceAddress";
import { ModuleReadings, readingKey, withTelemetry } from "./telemetry";

export const FX_DESIGNER_TYPE = "QUILLMOOR_FX_DESIGNER";

export interface FxDesignerProps {
  bridge: BridgeClient;
  pushes: PushDispatcher;
  insertId: string;
  trackId: string;
  trackName: string;
  /** Whether this build offers chain generation ("supportsQuillmoorFxDesignerAi"). */
  aiSupported: boolean;
  /** Where the page keeps its settings; `mirror` keeps a copy natively when given. */
  storage: KeyValueStorage | null;
  mirror?: (key: string, value: string | null) => void;
  onClose?: () => void;
}

/** The FX Designer of one insert: its chain as blocks side by side, each a column of
    modules, edited in place and sent whole to the program after every change; the chain
    as JSON to copy or to edit by hand; and a chat that asks a chain generation service.
    The same component serves the insert side panel and the insert's editor window; both
    follow the program's pushes, so two views of one insert stay in step. */
export function FxDesigner(props: FxDesignerProps) {
  const { bridge, pushes, insertId, trackId } = props;
  const owner = `FX Designer on ${props.trackName}`;
  const api = useMemo(() => bridgeApiOver(bridge), [bridge]);
  const editor = useMemo(() => createChainEditor((chain) => api.quillmoorFx.setChain(trackId, insertId, chain)), [api, insertId, trackId]);
  const [address, setAddress] = useState(() => props.storage?.getItem(SERVICE_ADDRESS_KEY) ?? "");
  const currentAddress = useRef(address);
  currentAddress.current = address;
  const chat = useMemo(
    () =>
      createChatSession({
        editor,
        address: () => currentAddress.current,
        store: (messages) => api.quillmoorFx.setChat(trackId, insertId, messages),
        timeoutMs: () => timeoutFromSetting(props.storage?.getItem(TIMEOUT_SETTING_KEY) ?? null),
      }),
    [editor],
  );
  const readings = useSignal<ModuleReadings>(new Map());
  /** The chain as JSON while "Edit as JSON" is open. */
  const [jsonText, setJsonText] = useState<string | null>(null);
  const [copied, setCopied] = useState<string | null>(null);

  useEffect(() => {
    const mine = (data: unknown): data is Record<string, unknown> => isObject(data) && String(data.insertId ?? "") === insertId;
    const stops = [
      pushes.on("quillmoorFxChain", (data) => mine(data) && editor.pushed(data.chain)),
      pushes.on("quillmoorFxChat", (data) => {
        if (mine(data) && !chat.waiting.peek()) chat.messages.value = chatOfStored(data.messages);
      }),
    ];
    const read = () => {
      api.quillmoorFx.getChain(insertId).then((chain) => editor.receive(chain), () => undefined);
      api.quillmoorFx.getChat(insertId).then((messages) => !chat.waiting.peek() && (chat.messages.value = chatOfStored(messages)), () => undefined);
    };
    read();
    // The program pushes changes to the main view only: an editor window reads them again
    // whenever the user comes back to it.
    window.addEventListener("focus", read);
    return () => {
      stops.forEach((stop) => stop());
      window.removeEventListener("focus", read);
    };
  }, [editor]);

  // Live readings of the modules the program measures, per block id and module place.
  useInsertTelemetry(bridge, pushes, insertId, ["gainReduction", "levels"], (telemetry) => (readings.value = withTelemetry(readings.peek(), telemetry)));

  const chain = editor.shown.value;
  const drafts = editor.drafts.value;
  const names = ownerNames([...chain, ...drafts.map((d) => ({ id: "", name: d.name, description: "", volumeDb: 0, pan: 0, bypassed: false, modules: [] }))]);
  const addRefusal = addBlockRefusal(chain.length + drafts.length);

  const edit = (next: Chain | null) => next && editor.edit(next);
  const setDrafts = (next: DraftBlock[]) => (editor.drafts.value = next);
  // Edits start from what is shown at the moment of the edit, not at the last drawing.
  const now = () => editor.shown.peek();
  const actionsOf = (b: number): BlockActions => ({
    rename: (name) => edit(changeBlock(now(), b, { name })),
    setVolumeDb: (volumeDb) => edit(changeBlock(now(), b, { volumeDb })),
    setPan: (pan) => edit(changeBlock(now(), b, { pan })),
    setBypassed: (bypassed) => edit(changeBlock(now(), b, { bypassed })),
    remove: () => edit(removeBlock(now(), b)),
    addModule: (type) => edit(addModule(now(), b, type)),
    setModuleBypassed: (m, bypassed) => edit(changeModule(now(), b, m, { bypassed })),
    setParameter: (m, id, value) => edit(changeModule(now(), b, m, { params: { [id]: value } })),
    moveModule: (from, to) => edit(moveModule(now(), b, from, to)),
    removeModule: (m) => edit(removeModule(now(), b, m)),
  });
  const draftActionsOf = (draft: DraftBlock): BlockActions => {
    const ignore = () => undefined;
    return {
      rename: (name) => setDrafts(editor.drafts.peek().map((d) => (d.key === draft.key ? { ...d, name } : d))),
      remove: () => setDrafts(editor.drafts.peek().filter((d) => d.key !== draft.key)),
      addModule: (type) => {
        const grown = blockFromDraft(editor.shown.peek(), draft, type);
        if (!grown) return;
        setDrafts(editor.drafts.peek().filter((d) => d.key !== draft.key));
        editor.edit(grown);
      },
      setVolumeDb: ignore, setPan: ignore, setBypassed: ignore, setModuleBypassed: ignore, setParameter: ignore, moveModule: ignore, removeModule: ignore,
    };
  };

  const copyChain = async () => {
    try {
      await api.clipboard.setText(JSON.stringify(chainToSend(await editor.settledChain()), null, 2));
      setCopied("The chain is on the clipboard.");
    } catch (error) {
      setCopied(`The chain could not be copied: ${error instanceof Error ? error.message : String(error)}`);
    }
  };

  const aiUnavailable = !props.aiSupported
    ? "This version cannot ask a chain generation service."
    : address === "" || serviceAddressProblem(address) !== null
      ? "Set the address of a chain generation service in Service address to use the chat."
      : null;

  return (
    <section class="fx-designer" role="region" aria-label={owner}>
      <header class="fx-designer-header">
        <h2>FX Designer</h2>
        <div class="fx-toolbar" role="toolbar" aria-label={`Chain of ${owner}`}>
          <button
            type="button"
            aria-disabled={addRefusal !== null}
            {...tooltip(addRefusal)}
            onClick={() => !addRefusal && setDrafts([...editor.drafts.peek(), { key: Date.now() + drafts.length, name: freeBlockName(editor.shown.peek(), editor.drafts.peek()) }])}
          >
            Add block
          </button>
          <button type="button" onClick={() => void copyChain()}>
            Copy chain
          </button>
          <button type="button" onClick={() => void editor.settledChain().then((settled) => setJsonText(JSON.stringify(chainToSend(settled), null, 2)))}>
            Edit as JSON
          </button>
        </div>
        {props.onClose && (
          <button type="button" aria-label={`Close ${owner}`} onClick={props.onClose}>
            ✕
          </button>
        )}
      </header>
      <p class="error" role="alert">
        {editor.problem.value ?? ""}
      </p>
      {copied && (
        <p class="muted" role="status">
          {copied}
        </p>
      )}
      <div class="fx-designer-body">
        <ul class="fx-blocks" aria-label="Blocks">
          {chain.map((block, b) => (
            <li key={block.id || `new-${b}`}>
              <BlockColumn
                block={block}
                label={names[b].block}
                moduleLabels={names[b].modules}
                readings={(m) => readings.value.get(readingKey(block.id, m))}
                actions={actionsOf(b)}
              />
            </li>
          ))}
          {drafts.map((draft, d) => (
            <li key={`draft-${draft.key}`}>
              <BlockColumn block={{ name: draft.name, draft: true }} label={names[chain.length + d].block} moduleLabels={[]} readings={() => undefined} actions={draftActionsOf(draft)} />
            </li>
          ))}
        </ul>
        {chain.length === 0 && drafts.length === 0 && <p class="muted">The chain is empty: sound passes through unchanged. Add a block, or describe a sound in the chat.</p>}
        <ChatPanel
          chat={chat}
          unavailable={aiUnavailable}
          address={address}
          onAddress={(next) => {
            setAddress(next);
            try {
              if (next === "") props.storage?.removeItem(SERVICE_ADDRESS_KEY);
              else props.storage?.setItem(SERVICE_ADDRESS_KEY, next);
            } catch {
              // A refused storage keeps the address for this view only.
            }
            props.mirror?.(SERVICE_ADDRESS_KEY, next === "" ? null : next);
          }}
        />
      </div>
      {jsonText !== null && <ChainJsonDialog initial={jsonText} apply={editor.apply} onClose={() => setJsonText(null)} />}
    </section>
  );
}

/** "Edit as JSON": the chain as text; Apply sends it, and a refusal stays in the dialog
    with the program's words while nothing changes. */
function ChainJsonDialog(props: { initial: string; apply: (chain: unknown) => Promise<string | null>; onClose: () => void }) {
  const [text, setText] = useState(props.initial);
  const [problem, setProblem] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const apply = async () => {
    if (busy) return;
    // The same limits as the program's reader, before the page parses the text itself.
    if (nestingDepth(text, 32) > 32) return setProblem("Chain is nested too deeply");
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      return setProblem("Chain must be a JSON array of blocks");
    }
    setBusy(true);
    const refusal = await props.apply(value);
    setBusy(false);
    if (refusal === null) props.onClose();
    else setProblem(refusal);
  };

  return (
    <Dialog title="Edit as JSON" class="fx-json-dialog" onCancel={props.onClose}>
      <textarea
        aria-label="Chain as JSON"
        spellcheck={false}
        rows={18}
        value={text}
        onInput={(event) => {
          setText((event.currentTarget as HTMLTextAreaElement).value);
          setProblem(null);
        }}
      />
      <p class="error" role="alert">
        {problem ?? ""}
      </p>
      <div class="dialog-buttons">
        <button type="button" onClick={props.onClose}>
          Cancel
        </button>
        <button type="button" class="primary" aria-disabled={busy} onClick={() => void apply()}>
          Apply
        </button>
      </div>
    </Dialog>
  );
}
