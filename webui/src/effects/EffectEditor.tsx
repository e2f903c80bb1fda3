import type { Insert } from "../mixer/inserts/insertModel";
import { AutomateBox, InsertSwitches } from "../mixer/inserts/InsertSwitches";
import type { InsertsState } from "../mixer/inserts/insertsState";
import type { Strip } from "../mixer/strips";
import { ParameterControl } from "../plugins/controls/ParameterControl";
import { useParameterEdits } from "../plugins/useParameterEdits";
import type { EffectDescriptor } from "./descriptors";
import { EffectDisplay, LiveSource } from "./EffectDisplays";

/** The editor of a built-in effect: its header (bypass, key input), its display and one
    control per parameter in the order the effect declares them. What it shows comes from
    the insert list; edits go out as the newest value of a drag (one undo step a drag), and
    a control shows what it sent until the list reports the insert again. */
export function EffectEditor(props: { insert: Insert; descriptor: EffectDescriptor; trackName: string; strips: Strip[]; inserts: InsertsState; bpm: number; onClose?: () => void; live?: Omit<LiveSource, "insertId"> }) {
  const { insert, descriptor, trackName, strips, inserts } = props;
  const owner = `${descriptor.name} on ${trackName}`;
  const { values, setValue, setValues, problem, change, automated, setAutomated } = useParameterEdits(insert, descriptor.parameters, inserts);

  return (
    <section class="effect-editor" role="region" aria-label={owner}>
      <header>
        <h2>{descriptor.name}</h2>
        {props.onClose && (
          <button type="button" aria-label={`Close ${owner}`} onClick={props.onClose}>
            ✕
          </button>
        )}
      </header>
      <InsertSwitches insert={insert} owner={owner} strips={strips} inserts={inserts} change={change} />
      {problem && (
        <p class="error" role="alert">
          {problem}
        </p>
      )}
      <EffectDisplay descriptor={descriptor} values={values} owner={owner} bpm={props.bpm} onSet={setValues} live={props.live && { ...props.live, insertId: insert.id }} />
      <ul class="effect-controls" aria-label={`Controls of ${owner}`}>
        {descriptor.parameters.map((p) => {
          const label = `${p.name} of ${owner}`;
          return (
            <li key={p.id} class={`effect-control ${p.kind}`}>
              <ParameterControl
                parameter={p}
                value={values[p.id]}
                label={label}
                onChange={(value) => setValue(p.id, value)}
              />
              <AutomateBox label={label} on={automated.has(p.id)} onChange={(on) => setAutomated(p.id, on)} />
            </li>
          );
        })}
      </ul>
    </section>
  );
}
