import { rangeUnavailable, type RangeChoice, type RangeKind, type RangeSources } from "./bounceForm";
import { tooltip } from "../ui/Tooltip";

const CHOICES: { kind: RangeKind; label: string }[] = [
  { kind: "session", label: "Whole session" },
  { kind: "loop", label: "Loop range" },
  { kind: "selection", label: "Selection" },
  { kind: "custom", label: "From and to" },
];

/** The range of a bounce or a measurement: the whole session, the loop range, the selected
    regions, or from one position to another in bars and beats. A choice that is not there
    now says why and stays reachable by the keyboard. */
export function RangeFields(props: { choice: RangeChoice; sources: RangeSources; onChange: (choice: RangeChoice) => void; group: string }) {
  const { choice, sources, onChange } = props;
  return (
    <fieldset class="range-fields" role="radiogroup" aria-label="Range">
      <legend>Range</legend>
      <div class="choices">
        {CHOICES.map(({ kind, label }) => {
          const why = rangeUnavailable(kind, sources);
          return (
            <label key={kind} {...tooltip(why ?? undefined)}>
              <input
                type="radio"
                name={`${props.group}-range`}
                checked={choice.kind === kind}
                aria-disabled={why !== null}
                onClick={(event) => why !== null && event.preventDefault()}
                onChange={() => why === null && onChange({ ...choice, kind })}
              />
              {label}
            </label>
          );
        })}
      </div>
      <div class="positions">
        <label>
          From
          <input
            aria-label="From (bar:beat:tick)"
            class="position"
            value={choice.from}
            onInput={(event) => onChange({ ...choice, kind: "custom", from: (event.currentTarget as HTMLInputElement).value })}
          />
        </label>
        <label>
          To
          <input
            aria-label="To (bar:beat:tick)"
            class="position"
            value={choice.to}
            onInput={(event) => onChange({ ...choice, kind: "custom", to: (event.currentTarget as HTMLInputElement).value })}
          />
        </label>
      </div>
    </fieldset>
  );
}
