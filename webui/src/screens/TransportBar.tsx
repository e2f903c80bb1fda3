import { Fragment } from "preact";
import { useState } from "preact/hooks";
import type { AppContext } from "../app/context";
import { formatBarsBeats, formatMinutesSeconds, parsePosition } from "../time/timeline";
import type { PendingReport, SampleRateBlock } from "../state/types";
import { transportActions } from "./transportActions";
import { describePending } from "../bridge/lanes";
import { RegionJobsStatus } from "../regionjobs/RegionJobsStatus";

export function TransportBar({ context }: { context: AppContext }) {
  const { store, api, act } = context;
  const state = store.transport.value;
  const map = store.tempoMap.value;
  const actions = transportActions(context);
  const error = store.lastError.value?.where === "transport" ? store.lastError.value.message : null;
  const blocked = state?.sampleRateMismatch ?? null;
  const position = state?.position ?? { ticks: 0, millis: 0 };

  const seekTo = (text: string, asTime: boolean) => {
    const at = parsePosition(map, text, asTime);
    if (!at) {
      store.lastError.value = { where: "transport", message: asTime ? "Type a time as m:ss.mmm." : "Type a position as bar:beat:tick." };
      return;
    }
    void act("transport", () => api.transport.seek(at));
  };

  return (
    <header class="transport" role="toolbar" aria-label="Transport">
      <div class="group">
        <button
          type="button"
          class={state?.isPlaying ? "active" : ""}
          aria-pressed={state?.isPlaying ?? false}
          aria-label={state?.isPlaying ? "Pause" : "Play"}
          title={blocked ? describeBlock(blocked) : "Play or pause (Space)"}
          disabled={!state || blocked !== null}
          onClick={actions.playPause}
        >
          {state?.isPlaying ? "❚❚" : "▶"}
        </button>
        <button type="button" aria-label="Stop" title="Stop and rewind (Enter)" disabled={!state} onClick={actions.stop}>
          ■
        </button>
        <span class={`record-state ${state?.isRecording ? "on" : ""}`} role="status" aria-label="Recording">
          {state?.isRecording ? "● Recording" : state?.isCountingIn ? "Count-in…" : ""}
        </span>
      </div>

      <div class="group positions">
        <PositionField label="Position in bars, beats and ticks" text={formatBarsBeats(map, position.ticks)} onCommit={(t) => seekTo(t, false)} />
        <PositionField label="Position in minutes and seconds" text={formatMinutesSeconds(position.millis)} onCommit={(t) => seekTo(t, true)} />
      </div>

      <div class="group">
        <NumberField
          label="Tempo in beats per minute"
          value={state?.tempoBpm ?? 120}
          min={20}
          max={300}
          step={0.01}
          disabled={!state}
          onCommit={(bpm) => act("transport", () => api.transport.setTempo(bpm))}
        />
        <span class="unit">bpm</span>
        {(["numerator", "denominator"] as const).map((part, i) => (
          <Fragment key={part}>
            {i > 0 && <span class="unit">/</span>}
            <NumberField
              label={part === "numerator" ? "Time signature beats per bar" : "Time signature beat unit"}
              value={state?.timeSignature[part] ?? 4}
              min={1}
              max={32}
              step={1}
              disabled={!state}
              onCommit={(value) => {
                const signature = { ...(state?.timeSignature ?? { numerator: 4, denominator: 4 }), [part]: value };
                return act("transport", () => api.transport.setTimeSignature(signature.numerator, signature.denominator));
              }}
            />
          </Fragment>
        ))}
      </div>

      <div class="group">
        <Toggle label="Loop" title="Loop on or off (L)" on={state?.loop != null} disabled={!state} onClick={actions.toggleLoop} />
        {state?.loop && (
          <span class="loop-range" aria-label="Loop range">
            {formatBarsBeats(map, state.loop.start.ticks)} – {formatBarsBeats(map, state.loop.end.ticks)}
          </span>
        )}
        <Toggle label="Metronome" title="Metronome on or off (M)" on={state?.metronomeEnabled ?? false} disabled={!state} onClick={actions.toggleMetronome} />
        <Toggle label="Count-in" title="Count-in before recording" on={state?.countInEnabled ?? false} disabled={!state} onClick={actions.toggleCountIn} />
      </div>

      <PendingIndicator report={store.pending.value} methodOf={(id) => context.bridge.methodOf(id)} />
      <RegionJobsStatus context={context} />

      {blocked && (
        <p class="blocked" role="alert">
          {describeBlock(blocked)}
        </p>
      )}
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
    </header>
  );
}

/** The block in the words the native side uses for it, and what it means for the user. */
export function describeBlock(block: SampleRateBlock): string {
  const { sessionSampleRate: session, deviceSampleRate: device, deviceName } = block;
  const why =
    block.reason === "changedByAnotherApp"
      ? `Another app changed ${deviceName} to ${device} Hz; this session runs at ${session} Hz. Switch the device back, or change the session's sample rate.`
      : `This session is ${session} Hz but ${deviceName} is running at ${device} Hz. Choose a device that supports the session's rate, or change the session's sample rate.`;
  return `${why} Playback is blocked until the rates match${block.recordingStopped ? "; the recording was stopped" : ""}.`;
}

function Toggle(props: { label: string; title: string; on: boolean; disabled: boolean; onClick: () => void }) {
  return (
    <button type="button" class={props.on ? "active" : ""} aria-pressed={props.on} title={props.title} disabled={props.disabled} onClick={props.onClick}>
      {props.label}
    </button>
  );
}

/** A read-out that turns into a text field on click; Enter commits, Escape gives up. */
function PositionField({ label, text, onCommit }: { label: string; text: string; onCommit: (text: string) => void }) {
  const [editing, setEditing] = useState(false);
  if (!editing)
    return (
      <button type="button" class="readout" aria-label={label} title="Click to type a position" onClick={() => setEditing(true)}>
        {text}
      </button>
    );
  return (
    <input
      class="readout"
      aria-label={label}
      defaultValue={text}
      ref={(input) => input?.focus()}
      onKeyDown={(event) => {
        if (event.key === "Enter") {
          onCommit((event.currentTarget as HTMLInputElement).value);
          setEditing(false);
        } else if (event.key === "Escape") setEditing(false);
      }}
      onBlur={() => setEditing(false)}
    />
  );
}

function NumberField(props: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  disabled: boolean;
  onCommit: (value: number) => void;
}) {
  const commit = (input: HTMLInputElement) => {
    const value = Number(input.value);
    if (input.value.trim() === "" || !Number.isFinite(value) || value < props.min || value > props.max) {
      input.value = String(props.value);
      return;
    }
    if (value !== props.value) props.onCommit(value);
  };
  return (
    <input
      type="number"
      class="number"
      aria-label={props.label}
      key={props.value}
      defaultValue={String(Math.round(props.value * 100) / 100)}
      min={props.min}
      max={props.max}
      step={props.step}
      disabled={props.disabled}
      onKeyDown={(event) => event.key === "Enter" && commit(event.currentTarget as HTMLInputElement)}
      onBlur={(event) => commit(event.currentTarget as HTMLInputElement)}
    />
  );
}

function PendingIndicator({ report, methodOf }: { report: PendingReport | null; methodOf: (id: string) => string | undefined }) {
  if (!report) return <span class="pending idle" role="status" aria-label="Native side busy" />;
  const text = describePending(report, methodOf);
  return (
    <span class="pending busy" role="status" aria-label="Native side busy" title={text}>
      <span class="spinner" aria-hidden="true" />
      {text}
    </span>
  );
}
