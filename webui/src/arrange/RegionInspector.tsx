import type { ArrangeActions } from "./arrangeActions";
import type { ArrangeState } from "./arrangeState";
import type { RegionView } from "./model";

/** The selected region's settings that have no handle on the canvas (gain, mute, loop) and
    exact values for its fades; shown while exactly one region is selected. */
export function RegionInspector({ state, actions }: { state: ArrangeState; actions: ArrangeActions }) {
  const selected = state.selected.value;
  if (selected.size !== 1) return null;
  const region = state.regionsById.value.get([...selected][0]);
  if (!region) return null;
  const audio = region.notes === null;

  return (
    <div class="region-inspector" role="group" aria-label="Selected region">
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
