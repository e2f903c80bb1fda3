import type { AppContext } from "../app/context";
import type { Insert } from "../mixer/inserts/insertModel";
import type { InsertsState } from "../mixer/inserts/insertsState";
import { badgeText, contentIdOf, RETIRED, RETIRED_KITS, type ContentStatus } from "./sampleContent";
import { sampleContentFor } from "./sampleContentState";

interface Choice {
  /** The parameter's text ("grand-piano", "rx11-classic"). */
  value: string;
  label: string;
}

/** One chooser with its status badge: the slot's instrument, or the kit. */
function ChoiceRow(props: {
  label: string;
  value: string;
  choices: Choice[];
  status: ContentStatus | undefined;
  onChoose: (value: string) => void;
  onOpenContent?: () => void;
}) {
  const { label, value, status } = props;
  const listed = props.choices.some((c) => c.value === value);
  const badge = value === "" ? "Empty" : badgeText(status);
  return (
    <li class="sample-choice">
      <label>
        {label}
        <select aria-label={label} value={value} onChange={(event) => props.onChoose((event.target as HTMLSelectElement).value)}>
          {!listed && value !== "" && <option value={value}>{value}</option>}
          {props.choices.map((c) => (
            <option key={c.value} value={c.value}>
              {c.label}
            </option>
          ))}
        </select>
      </label>
      <span class={`badge state-${status?.state ?? "unknown"}`} role="status" aria-label={`Status of ${label}`}>
        {badge}
      </span>
      {status?.state === "downloading" && (
        <div class="progress-bar" role="progressbar" aria-label={`Download of ${label}`} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.floor(status.progress * 100)}>
          <div class="progress-fill" style={{ width: `${Math.floor(status.progress * 100)}%` }} />
        </div>
      )}
      {badge === "Not installed" && props.onOpenContent && (
        <button type="button" onClick={props.onOpenContent}>
          Sample Content…
        </button>
      )}
    </li>
  );
}

/** The sample players' choices: four instrument slots, or the kit, each with the store's
    status of what it plays. A choice is a text parameter of the insert. */
export function SampleChoices({ context, insert, owner, inserts, change }: { context: AppContext; insert: Insert; owner: string; inserts: InsertsState; change: (action: () => Promise<unknown>) => void }) {
  const content = sampleContentFor(context);
  const entries = content?.catalog.value.entries ?? [];
  const statusOf = (id: string) => content?.status(id);
  const choose = (key: string, value: string) => change(() => inserts.api.setParameter(insert.id, key, value));
  const openContent = content ? () => content.show() : undefined;
  const textOf = (key: string) => (typeof insert.parameters[key] === "string" ? (insert.parameters[key] as string) : "");

  if (insert.pluginType === "DRUM_SAMPLER") {
    const kits: Choice[] = entries.filter((e) => e.kind === "drumKit").map((e) => ({ value: e.id, label: e.name }));
    const kit = textOf("kit");
    const playing = RETIRED_KITS[kit] ?? kit;
    return (
      <ul class="sample-choices" aria-label={`Kit of ${owner}`}>
        <ChoiceRow label={`Kit of ${owner}`} value={kit} choices={[{ value: "", label: "No kit" }, ...kits]} status={statusOf(`drum-kit:${playing}`)} onChoose={(v) => choose("kit", v)} onOpenContent={openContent} />
      </ul>
    );
  }

  const instruments: Choice[] = entries.filter((e) => e.kind === "instrument").map((e) => ({ value: contentIdOf(e), label: e.name }));
  const nameOf = (id: string) => entries.find((e) => e.kind === "instrument" && e.id === id)?.name ?? id;
  return (
    <ul class="sample-choices" aria-label={`Instruments of ${owner}`}>
      {[1, 2, 3, 4].map((slot) => {
        const key = `instrument${slot}`;
        const value = textOf(key);
        const playing = RETIRED[value] ?? value;
        const choices = [{ value: "", label: "Empty" }, ...instruments];
        // A retired id shows the name of what plays in its place.
        if (playing !== value) choices.push({ value, label: nameOf(playing) });
        return (
          <ChoiceRow key={key} label={`Instrument ${slot} of ${owner}`} value={value} choices={choices} status={statusOf(playing)} onChoose={(v) => choose(key, v)} onOpenContent={openContent} />
        );
      })}
    </ul>
  );
}
