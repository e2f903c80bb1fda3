import { useRef, useState } from "preact/hooks";
import { Knob } from "../plugins/controls/Knob";
import { Meter } from "../plugins/controls/Meter";
import type { ParameterDescriptor } from "../plugins/controls/parameterValues";
import { ParameterControl } from "../plugins/controls/ParameterControl";
import { PopupMenu } from "../ui/PopupMenu";
import { tooltip } from "../ui/Tooltip";
import { addModuleRefusal, ChainBlock, ChainModule } from "./chainModel";
import { MODULE_TYPES, moduleType, MEASURED, shownDescriptor } from "./moduleTable";
import type { ModuleReading } from "./telemetry";

const VOLUME: ParameterDescriptor = { id: "volumeDb", name: "Volume", min: -60, max: 12, default: 0, step: 0.1, unit: "dB", kind: "continuous" };
const PAN: ParameterDescriptor = { id: "pan", name: "Pan", min: -100, max: 100, default: 0, step: 1, unit: "pan", kind: "continuous" };

/** What a block's column asks of the chain. */
export interface BlockActions {
  rename(name: string): void;
  setVolumeDb(db: number): void;
  setPan(pan: number): void;
  setBypassed(bypassed: boolean): void;
  remove(): void;
  addModule(type: string): void;
  setModuleBypassed(index: number, bypassed: boolean): void;
  setParameter(index: number, id: string, value: number): void;
  moveModule(from: number, to: number): void;
  removeModule(index: number): void;
}

/** One block of the chain: its name, volume, pan and bypass, and its modules top to
    bottom in the order they process. A draft (a block with no module yet) shows only its
    name and the way to add its first module. */
export function BlockColumn(props: {
  block: ChainBlock | { name: string; draft: true };
  label: string;
  moduleLabels: string[];
  readings: (moduleIndex: number) => ModuleReading | undefined;
  actions: BlockActions;
}) {
  const { label, actions } = props;
  const block = "draft" in props.block ? null : props.block;
  const modules = block?.modules ?? [];
  const dragged = useRef<number | null>(null);

  return (
    <div class={`fx-block${block?.bypassed ? " bypassed" : ""}`} role="group" aria-label={label}>
      <NameField label={`Name of ${label}`} value={props.block.name} onCommit={actions.rename} />
      {block && (
        <div class="fx-block-controls">
          <Knob parameter={VOLUME} value={block.volumeDb} label={`Volume of ${label}`} onChange={actions.setVolumeDb} />
          <Knob parameter={PAN} value={block.pan * 100} label={`Pan of ${label}`} onChange={(v) => actions.setPan(v / 100)} />
        </div>
      )}
      <div class="fx-block-buttons">
        {block && <BypassSwitch label={`Bypass ${label}`} bypassed={block.bypassed} onChange={actions.setBypassed} />}
        <button type="button" class="danger" aria-label={`Remove ${label}`} onClick={actions.remove}>
          Remove block
        </button>
      </div>
      <ul class="fx-modules" aria-label={`Modules of ${label}`}>
        {modules.map((module, index) => (
          <li
            key={`${index}:${module.type}:${module.name}`}
            class={`fx-module${module.bypassed ? " bypassed" : ""}`}
            aria-label={props.moduleLabels[index]}
            draggable
            onDragStart={(event) => {
              dragged.current = index;
              event.dataTransfer?.setData("text/plain", props.moduleLabels[index]);
            }}
            onDragOver={(event) => dragged.current !== null && event.preventDefault()}
            onDrop={(event) => {
              event.preventDefault();
              if (dragged.current !== null && dragged.current !== index) actions.moveModule(dragged.current, index);
              dragged.current = null;
            }}
            onDragEnd={() => (dragged.current = null)}
          >
            <ModuleCard
              module={module}
              label={props.moduleLabels[index]}
              index={index}
              count={modules.length}
              reading={props.readings(index)}
              actions={actions}
            />
          </li>
        ))}
      </ul>
      {modules.length === 0 && <p class="muted">Add a module to start this block.</p>}
      <AddModuleMenu label={label} refusal={block ? addModuleRefusal(block) : null} onAdd={actions.addModule} />
    </div>
  );
}

function ModuleCard(props: { module: ChainModule; label: string; index: number; count: number; reading: ModuleReading | undefined; actions: BlockActions }) {
  const { module, label, index, actions, reading } = props;
  const row = moduleType(module.type);
  return (
    <>
      <header class="fx-module-header">
        <span class="fx-module-name">{module.name}</span>
        {module.name !== (row?.name ?? module.type) && <span class="fx-module-type">{row?.name ?? module.type}</span>}
      </header>
      <div class="fx-module-buttons">
        <BypassSwitch label={`Bypass ${label}`} bypassed={module.bypassed} onChange={(on) => actions.setModuleBypassed(index, on)} />
        <button type="button" aria-label={`Move ${label} up`} {...tooltip(index === 0 ? "Already the first module of the block" : null)} aria-disabled={index === 0} onClick={() => index > 0 && actions.moveModule(index, index - 1)}>
          ↑
        </button>
        <button
          type="button"
          aria-label={`Move ${label} down`}
          {...tooltip(index === props.count - 1 ? "Already the last module of the block" : null)}
          aria-disabled={index === props.count - 1}
          onClick={() => index < props.count - 1 && actions.moveModule(index, index + 1)}
        >
          ↓
        </button>
        <button type="button" aria-label={`Remove ${label}`} onClick={() => actions.removeModule(index)}>
          ✕
        </button>
      </div>
      <div class="fx-module-meters">
        {MEASURED.has(module.type) && (
          <>
            <Meter label={`Gain reduction of ${label}`} db={reading?.gainReductionDb ?? null} kind="reduction" />
            <Meter label={`Input peak of ${label}`} db={reading?.inputDb ?? null} />
            <Meter label={`Output peak of ${label}`} db={reading?.outputDb ?? null} />
          </>
        )}
      </div>
      <ul class="fx-module-controls" aria-label={`Controls of ${label}`}>
        {(row?.parameters ?? []).map((p) => (
          <li key={p.id} class={`effect-control ${p.kind}`}>
            <ParameterControl
              parameter={shownDescriptor(p)}
              value={(module.params[p.id] ?? p.default) * p.scale}
              label={`${p.name} of ${label}`}
              onChange={(value) => actions.setParameter(index, p.id, value / p.scale)}
            />
          </li>
        ))}
      </ul>
    </>
  );
}

function BypassSwitch({ label, bypassed, onChange }: { label: string; bypassed: boolean; onChange: (bypassed: boolean) => void }) {
  return (
    <button type="button" role="switch" class={`kit-switch${bypassed ? " active" : ""}`} aria-checked={bypassed} aria-label={label} onClick={() => onChange(!bypassed)}>
      Bypass
    </button>
  );
}

/** A text field that sends what was typed on Enter or when it is left, once per new text. */
function NameField({ label, value, onCommit }: { label: string; value: string; onCommit: (name: string) => void }) {
  const [typed, setTyped] = useState<string | null>(null);
  // Enter can come before the typed text has been drawn: the field's own value counts.
  const commit = (text: string) => {
    if (text.trim() !== "" && text.trim() !== value) onCommit(text.trim());
    setTyped(null);
  };
  return (
    <input
      type="text"
      class="fx-block-name"
      aria-label={label}
      maxLength={160}
      value={typed ?? value}
      onInput={(event) => setTyped((event.currentTarget as HTMLInputElement).value)}
      onKeyDown={(event) => {
        if (event.key === "Enter") commit((event.currentTarget as HTMLInputElement).value);
        else if (event.key === "Escape" && typed !== null) {
          event.stopPropagation();
          setTyped(null);
        }
      }}
      onBlur={(event) => typed !== null && commit((event.currentTarget as HTMLInputElement).value)}
    />
  );
}

/** "Add module": a menu of the fourteen kinds, unavailable (with the reason) at 8 modules. */
function AddModuleMenu({ label, refusal, onAdd }: { label: string; refusal: string | null; onAdd: (type: string) => void }) {
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  return (
    <>
      <button
        ref={button}
        type="button"
        aria-label={`Add module to ${label}`}
        aria-haspopup="menu"
        aria-expanded={at !== null}
        aria-disabled={refusal !== null}
        {...tooltip(refusal)}
        onClick={(event) => {
          if (refusal) return;
          const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
          setAt({ x: box.left, y: box.bottom + 2 });
        }}
      >
        Add module
      </button>
      {at && (
        <PopupMenu
          label={`Module kinds for ${label}`}
          at={at}
          returnFocus={button.current}
          onClose={() => setAt(null)}
          items={MODULE_TYPES.map((t) => ({ label: t.name, run: () => onAdd(t.type) }))}
        />
      )}
    </>
  );
}
