import { useEffect, useRef, useState } from "preact/hooks";
import { Dialog } from "../ui/Dialog";
import { tooltip } from "../ui/Tooltip";
import type { ChatSession } from "./chatSession";
import { serviceAddressProblem } from "./serviceAddress";

const SPEAKERS = { user: "You", assistant: "Service", note: "" } as const;

/** The chat beside the chain: the conversation, a description to send, a progress
    indicator while the service thinks, and the service's address. `unavailable` says why
    the chat cannot be used now (no service in this build, or no address set). */
export function ChatPanel(props: { chat: ChatSession; unavailable: string | null; address: string; onAddress: (address: string) => void }) {
  const { chat, unavailable } = props;
  const [description, setDescription] = useState("");
  const [editingAddress, setEditingAddress] = useState(false);
  const log = useRef<HTMLDivElement>(null);
  const waiting = chat.waiting.value;
  const blocked = unavailable ?? (waiting ? "Waiting for the generation service's answer" : null);

  useEffect(() => {
    if (log.current) log.current.scrollTop = log.current.scrollHeight;
  }, [chat.messages.value.length]);

  const send = (text: string) => {
    if (blocked || text.trim() === "") return;
    setDescription("");
    void chat.send(text);
  };

  return (
    <aside class="fx-chat" role="complementary" aria-label="Chat">
      <header>
        <h3>Chat</h3>
        <button type="button" onClick={() => setEditingAddress(true)}>
          Service address
        </button>
      </header>
      <div ref={log} class="fx-chat-log" role="log" aria-label="Conversation">
        {chat.messages.value.map((m, i) => (
          <p key={i} class={`fx-chat-${m.role}`}>
            {SPEAKERS[m.role] && <strong>{SPEAKERS[m.role]}: </strong>}
            {m.content}
          </p>
        ))}
      </div>
      {waiting && (
        <div class="progress-bar indeterminate" role="progressbar" aria-label="Waiting for the generation service" aria-valuetext="Waiting for the generation service…">
          <div class="progress-fill" />
        </div>
      )}
      <textarea
        aria-label="Describe the sound"
        placeholder="Describe the sound"
        rows={3}
        value={description}
        aria-disabled={unavailable !== null}
        readOnly={unavailable !== null}
        {...tooltip(unavailable)}
        onInput={(event) => setDescription((event.currentTarget as HTMLTextAreaElement).value)}
        onKeyDown={(event) => {
          if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
            event.preventDefault();
            send((event.currentTarget as HTMLTextAreaElement).value);
          }
        }}
      />
      <div class="fx-chat-buttons">
        <button type="button" aria-label="Cancel request" aria-disabled={!waiting} {...tooltip(waiting ? null : "Nothing is being asked")} onClick={() => waiting && chat.cancel()}>
          Cancel
        </button>
        <button type="button" class="primary" aria-disabled={blocked !== null} {...tooltip(blocked)} onClick={() => send(description)}>
          Send
        </button>
      </div>
      {editingAddress && (
        <ServiceAddressDialog
          address={props.address}
          onCancel={() => setEditingAddress(false)}
          onSave={(address) => {
            props.onAddress(address);
            setEditingAddress(false);
          }}
        />
      )}
    </aside>
  );
}

function ServiceAddressDialog(props: { address: string; onCancel: () => void; onSave: (address: string) => void }) {
  const [typed, setTyped] = useState(props.address);
  const [problem, setProblem] = useState<string | null>(null);
  // Enter can come before the typed text has been drawn: the field's own value counts.
  const save = (value: string) => {
    const refused = value.trim() === "" ? null : serviceAddressProblem(value);
    if (refused) setProblem(refused);
    else props.onSave(value.trim());
  };
  return (
    <Dialog title="Service address" onCancel={props.onCancel}>
      <p class="muted">The chat sends what you describe and the current chain to this chain generation service. Leave it empty to switch the chat off.</p>
      <input
        type="text"
        aria-label="Service address"
        placeholder="https://"
        value={typed}
        onInput={(event) => {
          setTyped((event.currentTarget as HTMLInputElement).value);
          setProblem(null);
        }}
        onKeyDown={(event) => event.key === "Enter" && save((event.currentTarget as HTMLInputElement).value)}
      />
      <p class="error" role="alert">
        {problem ?? ""}
      </p>
      <div class="dialog-buttons">
        <button type="button" onClick={props.onCancel}>
          Cancel
        </button>
        <button type="button" class="primary" onClick={() => save(typed)}>
          Save
        </button>
      </div>
    </Dialog>
  );
}
