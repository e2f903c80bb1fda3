import { useEffect, useRef, useState } from "preact/hooks";
import type { AudioDeviceEntry } from "../bridge/families/devices";
import { latencyBar, MEASURE_WARNING, msAndSamples, type LatencyCalibration } from "./latencyCalibration";

const PART_LABELS = { input: "Input", output: "Output", residual: "Residual" } as const;

/** Session Settings' Latency section: measure the round trip through a cable, see how it
    splits, keep the residual as the recording offset, and edit the compensation values. */
export function LatencySection({ latency, devices, disabled }: { latency: LatencyCalibration; devices: AudioDeviceEntry[]; disabled: boolean }) {
  const info = latency.info.value;
  const phase = latency.phase.value;
  const result = latency.result.value;
  const [input, setInput] = useState("");
  const [output, setOutput] = useState("");
  const startButton = useRef<HTMLButtonElement>(null);

  useEffect(() => void latency.refresh().catch(() => {}), []);
  useEffect(() => {
    if (phase === "confirming") startButton.current?.focus();
  }, [phase]);

  const choices = (isInput: boolean) => devices.filter((device) => device.isInput === isInput);
  const deviceSelect = (label: string, isInput: boolean, value: string, onChange: (value: string) => void) => (
    <label class="field">
      <span>{label}</span>
      <select aria-label={label} value={value} disabled={disabled || phase !== "idle"} onChange={(event) => onChange((event.currentTarget as HTMLSelectElement).value)}>
        <option value="">The one in use</option>
        {choices(isInput).map((device) => (
          <option key={device.id} value={device.id}>
            {device.name}
          </option>
        ))}
      </select>
    </label>
  );

  const bar = result ? latencyBar(result) : [];
  const number = (event: Event) => Number((event.currentTarget as HTMLInputElement).value);

  return (
    <section aria-label="Latency">
      <h3>Latency</h3>
      {deviceSelect("Measure with input", true, input, setInput)}
      {deviceSelect("Measure with output", false, output, setOutput)}
      {phase === "idle" && (
        <button type="button" disabled={disabled} onClick={latency.askToMeasure}>
          Measure round-trip latency
        </button>
      )}
      {phase === "confirming" && (
        <div class="latency-confirm" role="group" aria-label="Before measuring">
          <p>{MEASURE_WARNING}</p>
          <div class="dialog-buttons">
            <button type="button" onClick={latency.notNow}>
              Not now
            </button>
            <button type="button" class="primary" ref={startButton} onClick={() => void latency.measure(input, output)}>
              Start measuring
            </button>
          </div>
        </div>
      )}
      {phase === "measuring" && (
        <div class="settings-progress">
          <progress aria-label="Measuring round-trip latency" />
          <span>Measuring round-trip latency…</span>
          <button type="button" onClick={() => void latency.cancel()}>
            Cancel measurement
          </button>
        </div>
      )}
      {latency.failure.value && (
        <p class="field-problem" role="alert">
          {latency.failure.value}
        </p>
      )}
      {result && (
        <div class="latency-result" aria-label="Measured latency" role="group">
          <p class="settings-latency">
            Measured {msAndSamples(result.measuredLatencyMs, result.detectedOffsetSamples)} · Driver reports{" "}
            {msAndSamples(result.deviceLatencyMs, result.driverLatencySamples)} · Residual {msAndSamples(result.residualMs, result.residualSamples)}
          </p>
          <div
            class="latency-bar"
            role="img"
            aria-label={`Input ${result.inputLatencySamples ?? 0}, output ${result.outputLatencySamples ?? 0} and residual ${result.residualSamples ?? 0} samples`}
          >
            {bar.map((segment) => (
              <span key={segment.part} class={`latency-bar-${segment.part}`} style={{ left: `${segment.start * 100}%`, width: `${segment.width * 100}%` }} title={`${PART_LABELS[segment.part]}: ${segment.samples} samples`} />
            ))}
          </div>
          <button type="button" disabled={disabled} onClick={() => void latency.useAsRecordingOffset()}>
            Use as recording offset
          </button>
        </div>
      )}
      {info && (
        <>
          <label class="field">
            <span>Manual adjustment (ms)</span>
            <input
              type="number"
              step="0.1"
              aria-label="Manual adjustment (ms)"
              value={info.manualAdjustMs.toFixed(2)}
              disabled={disabled || phase === "measuring"}
              onChange={(event) => void latency.setManualAdjust(number(event))}
            />
          </label>
          <label class="switch-field">
            <input
              type="checkbox"
              role="switch"
              aria-label="Shift recordings by this amount"
              checked={info.manualRegionShiftEnabled}
              disabled={disabled || phase === "measuring"}
              onChange={(event) => void latency.setShift((event.currentTarget as HTMLInputElement).checked)}
            />
            <span>Shift recordings by this amount</span>
          </label>
          <label class="field">
            <span>Compensation override (ms, empty for none)</span>
            <input
              type="text"
              inputMode="decimal"
              aria-label="Compensation override (ms)"
              disabled={disabled || phase === "measuring"}
              onChange={(event) => void latency.setOverride((event.currentTarget as HTMLInputElement).value)}
            />
          </label>
          <p class="settings-latency" aria-label="Latency compensation">
            Automatic {info.autoCompensationMs.toFixed(1)} ms · Total {info.totalCompensationMs.toFixed(1)} ms
          </p>
        </>
      )}
      {latency.problem.value && (
        <p class="field-problem" role="alert">
          {latency.problem.value}
        </p>
      )}
    </section>
  );
}
