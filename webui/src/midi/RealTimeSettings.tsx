import type { AppContext } from "../app/context";
import { GRID_VALUES, gridLabel, gridStepTicks, type GridValue } from "./grid";
import { realTimePropertiesOf, TRANSPOSE_RANGE, VELOCITY_OFFSET_RANGE, type RealTimeProperties } from "./realtime";
import { setRegionRealTimeProperties } from "./realTimeActions";

export const REAL_TIME = "realTime";

/** A MIDI region's real-time settings in the region inspector: heard on playback, the
    stored notes unchanged. */
export function RealTimeSettings({ context, regionId }: { context: AppContext; regionId: string }) {
  const region = context.store.regions.value.regions.find((r) => r.id === regionId);
  if (!region || !Array.isArray(region.midiNotes)) return null;
  const current = realTimePropertiesOf(region.realTimeProperties);
  const gridValue = GRID_VALUES.find((g) => gridStepTicks(g) === current.quantize?.gridTicks) ?? "off";
  const commit = (next: RealTimeProperties) => void context.act(REAL_TIME, () => setRegionRealTimeProperties(context, regionId, next));
  const error = context.store.lastError.value?.where === REAL_TIME ? context.store.lastError.value.message : null;

  return (
    <>
      <Setting label="Transpose" unit="semitones" value={current.transpose} min={TRANSPOSE_RANGE.min} max={TRANSPOSE_RANGE.max} onCommit={(transpose) => commit({ ...current, transpose })} />
      <Setting label="Velocity" unit="steps" value={current.velocityOffset} min={VELOCITY_OFFSET_RANGE.min} max={VELOCITY_OFFSET_RANGE.max} onCommit={(velocityOffset) => commit({ ...current, velocityOffset })} />
      <label class="setting">
        <span>Quantise</span>
        <select
          aria-label="Real-time quantise grid"
          value={gridValue}
          onChange={(e) => {
            const step = gridStepTicks((e.currentTarget as HTMLSelectElement).value as GridValue);
            commit({ ...current, quantize: step === null ? null : { gridTicks: step, strength: current.quantize?.strength ?? 100 } });
          }}
        >
          {GRID_VALUES.map((g) => (
            <option value={g}>{gridLabel(g)}</option>
          ))}
        </select>
      </label>
      {current.quantize && (
        <Setting label="Strength" unit="%" value={current.quantize.strength} min={1} max={100} onCommit={(strength) => commit({ ...current, quantize: { ...current.quantize!, strength } })} />
      )}
      {error && (
        <span class="error" role="alert">
          {error}
        </span>
      )}
    </>
  );
}

function Setting(props: { label: string; unit: string; value: number; min: number; max: number; onCommit: (value: number) => void }) {
  return (
    <label class="setting">
      <span>{props.label}</span>
      <input
        type="number"
        aria-label={`${props.label} in ${props.unit}`}
        value={props.value}
        min={props.min}
        max={props.max}
        step={1}
        onKeyDown={(event) => event.key === "Enter" && (event.currentTarget as HTMLInputElement).blur()}
        onBlur={(event) => {
          const input = event.currentTarget as HTMLInputElement;
          const value = Math.round(Number(input.value));
          if (input.value.trim() === "" || !Number.isFinite(value)) input.value = String(props.value);
          else if (value !== props.value) props.onCommit(Math.min(props.max, Math.max(props.min, value)));
        }}
      />
      <span class="unit">{props.unit}</span>
    </label>
  );
}
