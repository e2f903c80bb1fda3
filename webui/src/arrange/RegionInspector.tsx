import type { ArrangeActions } from "./arrangeActions";
import type { ArrangeState } from "./arrangeState";
import type { RegionView } from "./model";
import { RealTimeSettings } from "../midi/RealTimeSettings";
import { RegionActionsMenu } from "../regionjobs/RegionActionsMenu";
import type { RegionJobFlows } from "../regionjobs/regionJobFlows";

/** The selected region's settings that have no handle on the canvas (gain, mute, loop),
    exact values for its fades, its region actions and the tempo and key found in it; shown
    while exactly one region is selected. */
export function RegionInspector({ state, actions, flows }: { state: ArrangeState; actions: ArrangeActions; flows: RegionJobFlows }) {
  const selected = state.selected.value;
  if (selected.size !== 1) return null;
  const region = state.regionsById.value.get([...selected][0]);
  if (!region) return null;
  const audio = region.notes === null;
  const analysis = flows.jobs.analyses.value.get(region.id);

  return (
    <div class="region-inspector" role="group" aria-label="Selected region">
      <RegionActionsMenu items={flows.menuItems([region])} />
      {analysis && (
        <>
          <span class="readout">{analysis.bpm !== undefined ? `Tempo ${analysis.bpm.toFixed(1)} bpm` : "No clear tempo"}</span>
          {analysis.key && <span class="readout">Key {analysis.key}</span>}
          {analysis.bpm !== undefined && (
            <button type="button" onClick={() => void state.context.act("transport", () => state.context.api.transport.setTempo(Math.round(analysis.bpm! * 100) / 100))}>
              Use as session tempo
            </button>
          )}
        </>
      )}
      {audio && (
        <NumberSetting label="Region gain" unit="dB" value={region.clipGainDb} min={-60} max={24} step={0.5} onCommit={(db) => actions.setRegionGain(region, db)} />
      )}
      <button type="button" class={region.muted ? "active" : ""} aria-pressed={region.muted} onClick={() => void actions.toggleRegionMute(region)}>
        Mute region
      </button>
      <button type="button" class={region.loopEnabled ? "active" : ""} aria-pressed={region.loopEnabled} onClick={() => void actions.toggleRegionLoop(region)}>
        Loop region
      </button>
      {audio && <FadeSettings region={region} actions={actions} />}
      {!audio && (
        <button type="button" onClick={() => state.context.commands.run("edit.openInMidiEditor")}>
          Open in MIDI editor
        </button>
      )}
      {!audio && <RealTimeSettings context={state.context} regionId={region.id} />}
    </div>
  );
}

function FadeSettings({ region, actions }: { region: RegionView; actions: ArrangeActions }) {
  const crossfade = region.adjacentLeftId !== null;
  return (
    <>
      <NumberSetting
        label={crossfade ? "Crossfade" : "Fade in"}
        unit="ms"
        value={crossfade ? region.crossfadeInMillis : region.fadeInMillis}
        min={0}
        step={10}
        onCommit={(ms) => actions.setFadeIn(region, ms, crossfade)}
      />
      <NumberSetting label="Fade out" unit="ms" value={region.fadeOutMillis} min={0} step={10} onCommit={(ms) => actions.setFadeOut(region, ms)} />
    </>
  );
}

function NumberSetting(props: { label: string; unit: string; value: number; min?: number; max?: number; step: number; onCommit: (value: number) => unknown }) {
  return (
    <label class="setting">
      <span>{props.label}</span>
      <input
        type="number"
        aria-label={`${props.label} in ${props.unit}`}
        value={Math.round(props.value * 100) / 100}
        min={props.min}
        max={props.max}
        step={props.step}
        onKeyDown={(event) => event.key === "Enter" && (event.currentTarget as HTMLInputElement).blur()}
        onBlur={(event) => {
          const input = event.currentTarget as HTMLInputElement;
          const value = Number(input.value);
          if (input.value.trim() === "" || !Number.isFinite(value)) input.value = String(props.value);
          else if (value !== props.value) void props.onCommit(value);
        }}
      />
      <span class="unit">{props.unit}</span>
    </label>
  );
}
