import { isOn, NOTE_VALUE_LABELS, ParameterDescriptor } from "./parameterValues";

/** A switch parameter: a button with the switch role that turns it on (1) and off (0). */
export function Switch({ parameter, value, label, onChange }: { parameter: ParameterDescriptor; value: number; label: string; onChange: (value: number) => void }) {
  const on = isOn(value);
  return (
    <button type="button" role="switch" class={`kit-switch${on ? " active" : ""}`} aria-checked={on} aria-label={label} onClick={() => onChange(on ? 0 : 1)}>
      {parameter.name}
    </button>
  );
}

function IndexSelect({ labels, parameter, value, label, onChange }: { labels: string[]; parameter: ParameterDescriptor; value: number; label: string; onChange: (value: number) => void }) {
  const index = Math.min(labels.length - 1, Math.max(0, Math.round(value)));
  return (
    <label class="kit-choice">
      <span aria-hidden="true">{parameter.name}</span>
      <select aria-label={label} value={String(index)} onChange={(event) => onChange(Number((event.currentTarget as HTMLSelectElement).value))}>
        {labels.map((text, i) => (
          <option key={i} value={String(i)} disabled={i < parameter.min || i > parameter.max}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
}

/** A choice parameter: a select with its labels; the parameter holds the index. */
export function Choice(props: { parameter: ParameterDescriptor; value: number; label: string; onChange: (value: number) => void }) {
  return <IndexSelect labels={props.parameter.labels ?? []} {...props} />;
}

/** A note-value parameter: a select of the 16 tempo-sync note values. */
export function NoteValue(props: { parameter: ParameterDescriptor; value: number; label: string; onChange: (value: number) => void }) {
  return <IndexSelect labels={NOTE_VALUE_LABELS} {...props} />;
}
