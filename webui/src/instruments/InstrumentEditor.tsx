import { midiApi } from "../bridge/midiApi";
import type { AppContext } from "../app/context";
import type { Insert } from "../mixer/inserts/insertModel";
import { AutomateBox, InsertSwitches } from "../mixer/inserts/InsertSwitches";
import type { InsertsState } from "../mixer/inserts/insertsState";
import type { Strip } from "../mixer/strips";
import { ParameterControl } from "../plugins/controls/ParameterControl";
import { useParameterEdits } from "../plugins/useParameterEdits";
import { InstrumentDescriptor, parametersOfGroup } from "./instrumentDescriptors";
import { DrumPads } from "./DrumPads";
import { padsOf } from "./drumPads";
import { KeyboardStrip } from "./KeyboardStrip";
import { SampleChoices } from "./SampleChoices";
import { EnvelopePlot, FilterResponsePlot } from "./SynthDisplays";

/** What an instrument draws above a section of its controls. */
function SectionDisplay({ type, group, values, owner }: { type: string; group: string; values: Record<string, number>; owner: string }) {
  if (type !== "SYNTH") return null;
  if (group === "Filters") return <FilterResponsePlot values={values} owner={owner} />;
  if (group === "Envelopes")
    return (
      <>
        <EnvelopePlot label={`Filter envelope of ${owner}`} attack={values.env1Attack} decay={values.env1Decay} sustain={values.env1Sustain} release={values.env1Release} />
        <EnvelopePlot
          label={`Amp envelope of ${owner}`}
          attack={values.env2Attack}
          decay={values.env2Decay}
          sustain={values.env2Sustain}
          release={values.env2Release}
          exponent={1.7 - 0.012 * values.vcaShape}
        />
      </>
    );
  return null;
}

/** The editor of a built-in instrument: its header (bypass), its sections of controls with
    their plots, and a keyboard that plays the track. What it shows comes from the insert
    list; edits go out as the newest value of a drag. */
export function InstrumentEditor(props: { context: AppContext; insert: Insert; descriptor: InstrumentDescriptor; trackName: string; strips: Strip[]; inserts: InsertsState; onClose?: () => void }) {
  const { context, insert, descriptor, trackName, strips, inserts } = props;
  const owner = `${descriptor.name} on ${trackName}`;
  const { values, setValue, problem, change, automated, setAutomated } = useParameterEdits(insert, descriptor.parameters, inserts);
  const midi = midiApi(context.bridge);
  const pads = padsOf(descriptor.type);

  return (
    <section class="effect-editor instrument-editor" role="region" aria-label={owner}>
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
      {(descriptor.type === "INSTRUMENT_SAMPLER" || descriptor.type === "DRUM_SAMPLER") && (
        <SampleChoices context={context} insert={insert} owner={owner} inserts={inserts} change={(action) => void change(action)} />
      )}
      {pads ? (
        <DrumPads owner={owner} pads={pads} onHit={(note, velocity, durationMs) => void midi.previewNote(insert.trackId, note, velocity, durationMs).catch(() => {})} />
      ) : (
        <KeyboardStrip
          owner={owner}
          onNoteOn={(pitch, velocity) => void midi.previewNoteOn(insert.trackId, pitch, velocity).catch(() => {})}
          onNoteOff={(pitch) => void midi.previewNoteOff(insert.trackId, pitch).catch(() => {})}
        />
      )}
      {descriptor.groups.map((group) => (
        <section key={group} class="instrument-section" aria-label={`${group} of ${owner}`}>
          <h3>{group}</h3>
          <SectionDisplay type={descriptor.type} group={group} values={values} owner={owner} />
          <ul class="effect-controls" aria-label={`Controls of ${group} of ${owner}`}>
            {parametersOfGroup(descriptor, group).map((p) => {
              const label = `${p.name} of ${owner}`;
              return (
                <li key={p.id} class={`effect-control ${p.kind}`}>
                  <ParameterControl parameter={p} value={values[p.id]} label={label} onChange={(value) => setValue(p.id, value)} />
                  <AutomateBox label={label} on={automated.has(p.id)} onChange={(on) => setAutomated(p.id, on)} />
                </li>
              );
            })}
          </ul>
        </section>
      ))}
    </section>
  );
}
