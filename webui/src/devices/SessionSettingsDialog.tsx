import { useEffect, useRef } from "preact/hooks";
import type { DeviceSettings, SettingsField } from "./deviceSettingsState";
import { buildSettingsModel, samplesAsMs, type Choice } from "./deviceSettings";
import { LatencySection } from "./LatencySection";

/** File > Session Settings…: driver, devices, rate, buffer size, low-latency monitoring, the
    round-trip latency and recording offset, and the MIDI input that records. */
export function SessionSettingsDialog({ devices }: { devices: DeviceSettings }) {
  const snapshot = devices.snapshot.value;
  const busy = devices.busy.value;
  const problems = devices.problems.value;
  const waiting = !devices.audioReady.value;
  const disabled = busy !== null || waiting || snapshot === null;
  const dialog = useRef<HTMLDivElement>(null);

  // A notice's button opens the dialog on the control it is about.
  useEffect(() => {
    const field = devices.focus.value;
    if (snapshot === null || dialog.current === null) return;
    const target = dialog.current.querySelector<HTMLElement>(field ? `[data-field="${field}"]` : "select, input, button");
    target?.focus();
  }, [snapshot === null, devices.focus.value]);

  const model = snapshot ? buildSettingsModel(snapshot.settings, snapshot.audio) : null;

  const select = (field: SettingsField, label: string, choices: Choice[], value: string, onChange: (value: string) => void) => (
    <label class="field">
      <span>{label}</span>
      <select aria-label={label} data-field={field} value={value} disabled={disabled} onChange={(event) => onChange((event.currentTarget as HTMLSelectElement).value)}>
        {value === "" && <option value="">—</option>}
        {choices.map((choice) => (
          <option key={choice.value} value={choice.value}>
            {choice.label}
          </option>
        ))}
      </select>
      <span class="field-problem" role="alert">
        {problems[field] ?? ""}
      </span>
    </label>
  );

  const latency = snapshot?.latency;
  const midi = snapshot?.midi ?? [];
  const recordFrom = devices.recordFrom.value;

  return (
    <div class="modal-backdrop">
      <div
        ref={dialog}
        class="dialog session-settings"
        role="dialog"
        aria-modal="true"
        aria-label="Session Settings"
        aria-busy={disabled}
        onKeyDown={(event) => event.key === "Escape" && devices.close()}
      >
        <h2>Session Settings</h2>
        {(busy !== null || waiting || snapshot === null) && (
          <div class="settings-progress">
            <progress aria-label={waiting ? "Opening audio device…" : "Applying the change"} />
            <span>{waiting ? "Opening audio device…" : busy !== null ? "Applying the change…" : "Reading the audio devices…"}</span>
          </div>
        )}
        {model && (
          <section aria-label="Audio">
            {select("driver", "Audio driver", model.drivers, model.driver, (value) => void devices.setDriver(value))}
            {select("input", "Audio input", model.inputs, model.input, (value) => void devices.setInput(value))}
            {select("output", "Audio output", model.outputs, model.output, (value) => void devices.setOutput(value))}
            {select("rate", "Sample rate", model.rates, model.rate, (value) => void devices.setRate(Number(value)))}
            {select("bufferSize", "Buffer size", model.bufferSizes, model.bufferSize, (value) => void devices.setBufferSize(Number(value)))}
            {latency && (
              <p class="settings-latency" aria-label="Device latency">
                Input {latency.inputLatencyMs.toFixed(1)} ms · Output {latency.outputLatencyMs.toFixed(1)} ms · Buffer{" "}
                {samplesAsMs(latency.bufferSize, latency.sampleRate) || "0.0"} ms · Round trip {latency.roundTripMs.toFixed(1)} ms
              </p>
            )}
            <label class="switch-field">
              <input
                type="checkbox"
                role="switch"
                aria-label="Automatic low-latency monitoring"
                data-field="lowLatency"
                checked={snapshot?.settings.autoLowLatencyMonitoring === true}
                disabled={disabled}
                onChange={(event) => void devices.setLowLatency((event.currentTarget as HTMLInputElement).checked)}
              />
              <span>Automatic low-latency monitoring</span>
            </label>
            {snapshot?.settings.hasControlPanel && (
              <button type="button" disabled={disabled} onClick={() => void devices.showDriverPanel()}>
                Driver settings…
              </button>
            )}
          </section>
        )}
        {snapshot && <LatencySection latency={devices.latency} devices={snapshot.audio} disabled={disabled} />}
        {snapshot && (
          <section aria-label="MIDI inputs">
            <h3>MIDI inputs</h3>
            {midi.length === 0 ? (
              <p class="dialog-note">No MIDI inputs are connected.</p>
            ) : (
              <div role="radiogroup" aria-label="Record from" data-field="midi">
                {midi.map((device) => (
                  <label key={device.id} class="radio-field">
                    <input
                      type="radio"
                      name="record-from"
                      aria-label={device.name}
                      checked={device.id === recordFrom}
                      disabled={disabled}
                      onChange={() => void devices.setMidiInput(device.id)}
                    />
                    <span>
                      {device.name}
                      {device.id !== "all_midi_in" && !device.isEnabled ? " (off)" : ""}
                    </span>
                  </label>
                ))}
              </div>
            )}
            <span class="field-problem" role="alert">
              {problems.midi ?? ""}
            </span>
          </section>
        )}
        <div class="dialog-buttons">
          <button type="button" class="primary" onClick={devices.close}>
            Done
          </button>
        </div>
      </div>
    </div>
  );
}
