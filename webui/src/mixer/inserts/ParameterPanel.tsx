import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { AppContext } from "../../app/context";
import { isObject } from "../../bridge/errors";
import { effectDescriptor } from "../../effects/descriptors";
import { FX_DESIGNER_TYPE, FxDesigner } from "../../fxdesigner/FxDesigner";
import { pageStorage } from "../../session/sessionMemory";
import { EffectEditor } from "../../effects/EffectEditor";
import { InstrumentEditor } from "../../instruments/InstrumentEditor";
import { instrumentDescriptor } from "../../instruments/instrumentDescriptors";
import { stripsOf } from "../strips";
import type { Insert } from "./insertModel";
import { AutomateBox, InsertSwitches } from "./InsertSwitches";
import { InsertsState, messageOf } from "./insertsState";
import { emptySchemaView, loadedParameters, missingPages, SchemaParameter, SchemaView, withPage } from "./schemaPages";

/** "phaseInvertL" as a label: "Phase invert L". */
export function labelOfParameterId(id: string): string {
  const words = id.replace(/([a-z0-9])([A-Z])/g, "$1 $2").replace(/[_-]+/g, " ").trim();
  return words.charAt(0).toUpperCase() + words.slice(1).toLowerCase().replace(/ ([a-z])$/, (m) => m.toUpperCase());
}

/** The parameters of one insert, beside the mixer: bypass, the key input when the plug-in
    takes one, what the plug-in is, and one control per parameter with its "Automate" box.
    A built-in's parameters come with the insert list; an external plug-in's are read page by
    page from its parameter schema as the list scrolls (a changed layout reads them again). */
export function ParameterPanel({ context, inserts }: { context: AppContext; inserts: InsertsState }) {
  const insert = inserts.panel.value ? inserts.byId.value.get(inserts.panel.value) : undefined;
  const strips = stripsOf(context.store.tracks.value);
  const trackName = strips.find((s) => s.id === insert?.trackId)?.name ?? (insert?.trackId === "999" ? "Master" : `Track ${insert?.trackId}`);
  const [problem, setProblem] = useState<string | null>(null);

  useEffect(() => {
    const close = (event: KeyboardEvent) => event.key === "Escape" && (inserts.panel.value = null);
    window.addEventListener("keydown", close);
    return () => window.removeEventListener("keydown", close);
  }, []);

  if (!insert || insert.unavailable) return null;
  const owner = `${insert.pluginName} on ${trackName}`;

  if (!insert.isExternal && insert.pluginType === FX_DESIGNER_TYPE)
    return (
      <aside class="parameter-panel fx-designer-panel">
        <FxDesigner
          key={insert.id}
          bridge={context.bridge}
          pushes={context.pushes}
          insertId={insert.id}
          trackId={insert.trackId}
          trackName={trackName}
          aiSupported={context.store.capabilities.value.supportsQuillmoorFxDesignerAi === true}
          storage={pageStorage()}
          mirror={(key, value) => void context.api.app.mirrorLocalStorage({ [key]: value }).catch(() => undefined)}
          onClose={() => (inserts.panel.value = null)}
        />
      </aside>
    );

  const instrument = insert.isExternal ? undefined : instrumentDescriptor(insert.pluginType);
  if (instrument)
    return (
      <aside class="parameter-panel effect-panel">
        <InstrumentEditor
          context={context}
          insert={insert}
          descriptor={instrument}
          trackName={trackName}
          strips={strips}
          inserts={inserts}
          onClose={() => (inserts.panel.value = null)}
        />
      </aside>
    );

  const descriptor = insert.isExternal ? undefined : effectDescriptor(insert.pluginType);
  if (descriptor)
    return (
      <aside class="parameter-panel effect-panel">
        <EffectEditor
          insert={insert}
          descriptor={descriptor}
          trackName={trackName}
          strips={strips}
          inserts={inserts}
          bpm={context.store.transport.value?.tempoBpm ?? 120}
          onClose={() => (inserts.panel.value = null)}
          live={{ bridge: context.bridge, pushes: context.pushes }}
        />
      </aside>
    );

  const change = (action: () => Promise<unknown>) => {
    setProblem(null);
    return action().catch((error) => setProblem(messageOf(error)));
  };

  const automated = new Set(insert.automationEnabledParams);
  const setAutomated = (id: string, on: boolean) => {
    const next = new Set(automated);
    if (on) next.add(id);
    else next.delete(id);
    void change(() => inserts.api.setAutomationEnabledParams(insert.id, [...next]));
  };

  return (
    <aside class="parameter-panel" role="region" aria-label={`Parameters of ${owner}`}>
      <header>
        <h2>{insert.pluginName}</h2>
        <button type="button" aria-label={`Close parameters of ${owner}`} onClick={() => (inserts.panel.value = null)}>
          ✕
        </button>
      </header>
      <InsertSwitches insert={insert} owner={owner} strips={strips} inserts={inserts} change={change} />
      {problem && (
        <p class="error" role="alert">
          {problem}
        </p>
      )}
      <PluginInfo insert={insert} inserts={inserts} />
      {insert.isExternal ? (
        <ExternalParameters insert={insert} owner={owner} inserts={inserts} automated={automated} setAutomated={setAutomated} change={change} />
      ) : (
        <ul class="parameter-list" aria-label={`Parameter list of ${owner}`}>
          {Object.entries(insert.parameters).map(([id, value]) => (
            <li key={id} class="parameter">
              <span class="parameter-name">{labelOfParameterId(id)}</span>
              <BuiltInField
                label={`${labelOfParameterId(id)} of ${owner}`}
                value={inserts.live.value[insert.id]?.[id] ?? value}
                onCommit={(typed) => void change(() => inserts.steps.setParameter(insert, id, typeof value === "string" ? typed : Number(typed)))}
              />
              <AutomateBox label={`${labelOfParameterId(id)} of ${owner}`} on={automated.has(id)} onChange={(on) => setAutomated(id, on)} />
            </li>
          ))}
        </ul>
      )}
    </aside>
  );
}

/** A built-in's parameter field: what is typed is sent on Enter or when the field is left,
    once per new text; a number field sends only a finite number. */
function BuiltInField({ label, value, onCommit }: { label: string; value: unknown; onCommit: (typed: string) => void }) {
  const sent = useRef(String(value));
  useEffect(() => {
    sent.current = String(value);
  }, [value]);
  const numeric = typeof value !== "string";
  const commit = (typed: string) => {
    if (typed === sent.current || (numeric && (typed.trim() === "" || !Number.isFinite(Number(typed))))) return;
    sent.current = typed;
    onCommit(typed);
  };
  return (
    <input
      type={numeric ? "number" : "text"}
      aria-label={label}
      value={String(value)}
      onKeyDown={(event) => {
        if (event.key === "Enter") commit((event.currentTarget as HTMLInputElement).value);
      }}
      onBlur={(event) => commit((event.currentTarget as HTMLInputElement).value)}
    />
  );
}

/** Maker and format; for an external instrument, the names it gives its notes. */
function PluginInfo({ insert, inserts }: { insert: Insert; inserts: InsertsState }) {
  const [notes, setNotes] = useState<{ note: number; name: string }[]>([]);
  useEffect(() => {
    setNotes([]);
    if (!insert.isExternal) return;
    inserts.api.getNoteNames(insert.id).then(
      (answer) => {
        if (isObject(answer) && answer.isInstrument === true && Array.isArray(answer.notes))
          setNotes(answer.notes.filter(isObject).map((n) => ({ note: Number(n.note), name: String(n.name) })));
      },
      () => undefined,
    );
  }, [insert.id]);

  return (
    <dl class="plugin-info">
      {insert.manufacturer && (
        <>
          <dt>Maker</dt>
          <dd>{insert.manufacturer}</dd>
        </>
      )}
      <dt>Format</dt>
      <dd>{insert.isExternal ? insert.format || "Plug-in" : "Built-in"}</dd>
      {notes.length > 0 && (
        <>
          <dt>Notes</dt>
          <dd>
            <ul class="note-names" aria-label={`Note names of ${insert.pluginName}`}>
              {notes.map((n) => (
                <li key={n.note}>
                  {n.note}: {n.name}
                </li>
              ))}
            </ul>
          </dd>
        </>
      )}
    </dl>
  );
}

/** An external plug-in's parameters, read from its schema a page at a time. */
function ExternalParameters(props: {
  insert: Insert;
  owner: string;
  inserts: InsertsState;
  automated: Set<string>;
  setAutomated: (id: string, on: boolean) => void;
  change: (action: () => Promise<unknown>) => Promise<unknown>;
}) {
  const { insert, owner, inserts } = props;
  const [query, setQuery] = useState("");
  const [view, setView] = useState<SchemaView>(() => emptySchemaView(insert.id));
  const [visible, setVisible] = useState<[number, number]>([0, 40]);
  const asked = useRef(new Set<string>());
  const list = useRef<HTMLUListElement>(null);

  // A new insert or search starts over.
  useEffect(() => {
    asked.current.clear();
    setView(emptySchemaView(insert.id, query));
    setVisible([0, 40]);
  }, [insert.id, query]);

  const readPage = (offset: number, current: SchemaView) => {
    const key = `${current.query}|${current.revision}|${offset}`;
    if (asked.current.has(key)) return;
    asked.current.add(key);
    inserts.api.getParameterSchema({ insertId: insert.id, query: current.query, offset, limit: current.pageSize }).then(
      (page) =>
        setView((latest) => {
          if (latest.query !== current.query || latest.insertId !== insert.id) return latest;
          const next = withPage(latest, page);
          if (next.revision !== latest.revision && latest.revision !== "") asked.current.clear();
          return next;
        }),
      () => asked.current.delete(key),
    );
  };

  useEffect(() => {
    for (const offset of missingPages(view, visible[0], visible[1])) readPage(offset, view);
  }, [view, visible]);

  const parameters = useMemo(() => loadedParameters(view), [view]);

  const reread = (parameter: SchemaParameter) => {
    const offset = Math.floor(parameter.index / view.pageSize) * view.pageSize;
    const pageOffset = [...view.pages.entries()].find(([, entries]) => entries.includes(parameter))?.[0] ?? offset;
    asked.current.delete(`${view.query}|${view.revision}|${pageOffset}`);
    readPage(pageOffset, view);
  };

  const set = (parameter: SchemaParameter, value: number | string | boolean) =>
    props.change(() => inserts.steps.setParameter(insert, parameter.id, value, parameter.value)).then(() => reread(parameter));

  let lastGroup = "";
  return (
    <div class="external-parameters">
      <input
        type="search"
        role="searchbox"
        aria-label={`Search parameters of ${owner}`}
        placeholder="Search parameters"
        value={query}
        onInput={(event) => setQuery((event.currentTarget as HTMLInputElement).value)}
      />
      <p class="muted" role="status" aria-label={`Parameter count of ${owner}`}>
        {view.revision === "" ? "Reading parameters…" : `${view.total} parameters`}
      </p>
      <ul
        ref={list}
        class="parameter-list"
        aria-label={`Parameter list of ${owner}`}
        onScroll={(event) => {
          const element = event.currentTarget as HTMLElement;
          const rowHeight = 56;
          const first = Math.floor(element.scrollTop / rowHeight);
          setVisible([first, first + Math.ceil(element.clientHeight / rowHeight) + 20]);
        }}
      >
        {parameters.map((listed) => {
          let parameter = listed;
          const heading = parameter.group !== lastGroup && parameter.group !== "" ? parameter.group : null;
          lastGroup = parameter.group;
          const label = `${parameter.name} of ${owner}`;
          // While a hand moves it in the plug-in's own editor, the value it gives.
          const moving = inserts.live.value[insert.id]?.[parameter.id];
          if (moving !== undefined) parameter = { ...parameter, value: moving, displayValue: `${Number(moving.toFixed(3))}${parameter.unit ? ` ${parameter.unit}` : ""}` };
          return (
            <li key={parameter.id} class="parameter">
              {heading && <h3 class="parameter-group">{heading}</h3>}
              <span class="parameter-name">{parameter.name}</span>
              {parameter.kind === "boolean" ? (
                <button
                  type="button"
                  role="switch"
                  aria-checked={parameter.value >= (parameter.min + parameter.max) / 2}
                  aria-label={label}
                  onClick={() => void set(parameter, parameter.value < (parameter.min + parameter.max) / 2)}
                >
                  {parameter.displayValue || (parameter.value >= (parameter.min + parameter.max) / 2 ? "On" : "Off")}
                </button>
              ) : parameter.kind === "choice" && parameter.choices.length > 0 ? (
                <select
                  aria-label={label}
                  value={String(parameter.choices.reduce((best, c, i) => (Math.abs(c.value - parameter.value) < Math.abs(parameter.choices[best].value - parameter.value) ? i : best), 0))}
                  onChange={(event) => void set(parameter, parameter.choices[Number((event.currentTarget as HTMLSelectElement).value)].value)}
                >
                  {parameter.choices.map((choice, index) => (
                    <option key={index} value={String(index)}>
                      {choice.label}
                    </option>
                  ))}
                </select>
              ) : (
                <>
                  <input
                    type="range"
                    aria-label={label}
                    aria-valuetext={parameter.displayValue}
                    min={String(parameter.min)}
                    max={String(parameter.max)}
                    step={String((parameter.max - parameter.min) / 1000 || 0.001)}
                    value={String(parameter.value)}
                    onChange={(event) => void set(parameter, Number((event.currentTarget as HTMLInputElement).value))}
                  />
                  <input
                    type="text"
                    class="parameter-text"
                    aria-label={label}
                    value={parameter.displayValue}
                    onKeyDown={(event) => {
                      if (event.key === "Enter") void set(parameter, (event.currentTarget as HTMLInputElement).value);
                    }}
                  />
                </>
              )}
              <AutomateBox label={label} on={props.automated.has(parameter.id)} onChange={(on) => props.setAutomated(parameter.id, on)} />
            </li>
          );
        })}
      </ul>
    </div>
  );
}
