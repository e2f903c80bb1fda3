import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { Insert } from "../mixer/inserts/insertModel";
import type { InsertsApi } from "../bridge/insertsApi";
import { Dialog } from "../ui/Dialog";
import { tooltip } from "../ui/Tooltip";
import { builtInParametersOf, insertChoicesOf, matchesSearch, schemaParametersOf, type InsertParameter } from "./insertTargets";
import type { TargetChoice } from "./targets";

/** Parameters an external plug-in's schema is read in, a page at a time. */
const PAGE = 200;

/** "Add lane" for one insert: every automatable parameter of the plug-in, searchable by
    name (a plug-in may have hundreds). A built-in's come from its description; an external
    plug-in's from its parameter schema, searched and paged on the native side. */
export function InsertLanePicker(props: {
  api: InsertsApi;
  insert: Insert;
  trackName: string;
  taken: ReadonlySet<string>;
  onPick: (choice: TargetChoice) => void;
  onClose: () => void;
}) {
  const { api, insert } = props;
  const [query, setQuery] = useState("");
  const [external, setExternal] = useState<{ query: string; parameters: InsertParameter[]; total: number } | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const asked = useRef(0);

  const readSchema = (text: string, offset: number) => {
    const ticket = ++asked.current;
    setProblem(null);
    api.getParameterSchema({ insertId: insert.id, query: text, offset, limit: PAGE }).then(
      (page) => {
        if (ticket !== asked.current) return;
        const total = typeof (page as { total?: unknown })?.total === "number" ? (page as { total: number }).total : 0;
        const read = schemaParametersOf(page);
        setExternal((known) => ({ query: text, total, parameters: offset > 0 && known?.query === text ? [...known.parameters, ...read] : read }));
      },
      (error) => ticket === asked.current && setProblem(error instanceof Error ? error.message : String(error)),
    );
  };

  useEffect(() => {
    if (!insert.isExternal) return;
    const wait = setTimeout(() => readSchema(query.trim(), 0), query === "" ? 0 : 150);
    return () => clearTimeout(wait);
  }, [insert.id, query]);

  const parameters = useMemo(
    () => (insert.isExternal ? external?.parameters ?? [] : builtInParametersOf(insert).filter((p) => matchesSearch(p, query))),
    [insert, external, query],
  );
  const choices = insertChoicesOf(insert, parameters);
  const owner = `${insert.pluginName} on ${props.trackName}`;
  const reading = insert.isExternal && external === null && problem === null;
  const more = insert.isExternal && external !== null && external.parameters.length < external.total;

  return (
    <Dialog title={`Automate ${owner}`} onCancel={props.onClose} class="insert-lane-picker">
      <input
        type="search"
        role="searchbox"
        aria-label={`Search parameters of ${owner}`}
        placeholder="Search parameters"
        value={query}
        onInput={(event) => setQuery((event.currentTarget as HTMLInputElement).value)}
      />
      <p class="muted" role="status">
        {reading ? "Reading parameters…" : `${insert.isExternal ? external?.total ?? 0 : parameters.length} parameters`}
      </p>
      {problem && (
        <p class="error" role="alert">
          {problem}
        </p>
      )}
      <ul class="insert-lane-choices" aria-label={`Parameters of ${owner}`}>
        {choices.map((choice, index) => {
          const taken = props.taken.has(choice.key);
          return (
            <li key={choice.key}>
              <button
                type="button"
                aria-disabled={taken}
                {...(taken ? tooltip("This parameter has a lane already.") : {})}
                onClick={() => {
                  if (taken) return;
                  props.onPick(choice);
                  props.onClose();
                }}
              >
                {parameters[index].name}
              </button>
            </li>
          );
        })}
      </ul>
      <div class="dialog-buttons">
        {more && (
          <button type="button" onClick={() => readSchema(external!.query, external!.parameters.length)}>
            Show more
          </button>
        )}
        <button type="button" onClick={props.onClose}>
          Cancel
        </button>
      </div>
    </Dialog>
  );
}
