import { Fragment } from "preact";
import { useState } from "preact/hooks";
import type { AppContext } from "../app/context";
import { formatBarsBeats, formatMinutesSeconds, parsePosition } from "../time/timeline";
import type { SampleRateBlock, TransportState } from "../state/types";
import { isTakeRunning, transportActions } from "./transportActions";
import { describePending, isBusy } from "../bridge/lanes";
import { TRANSPORT } from "../state/sessionScope";
import { tooltip } from "../ui/Tooltip";
import { RegionJobsStatus } from "../regionjobs/RegionJobsStatus";
import { MidiRecordOptionsPopover } from "../recording/MidiRecordOptionsPopover";

export function TransportBar({ context }: { context: AppContext }) {
  const { store, api, act } = context;
  const state = store.transport.value;
  const map = store.tempoMap.value;
  const actions = transportActions(context);
  const error = store.lastError.value?.where === "transport" ? store.lastError.value.message : null;
  const blocked = state?.sampleRateMismatch ?? null;
  const position = state?.position ?? { ticks: 0, millis: 0 };
  // Recording's controls show once this build can record.
  const records = store.capabilities.value.canRecordAudio === true;
  const [optionsOpen, setOptionsOpen] = useState(false);

  const seekTo = (text: string, asTime: boolean) => {
    const at = parsePosition(map, text, asTime);
    if (!at) {
      store.lastError.value = { where: "transport", message: asTime ? "Type a time as m:ss.mmm." : "Type a position as bar:beat:tick." };
      return;
    }
    void act("transport", () => api.transport.seek(at));
  };
  const edit = (label: string, action: () => Promise<unknown>) => context.edit("transport", label, [TRANSPORT], action);

  return (
    <header class="transport" role="toolbar" aria-label="Transport">
      <div class="group">
        <button
          type="button"
          class={`play ${state?.isPlaying ? "active" : ""}`}
          aria-pressed={state?.isPlaying ?? false}
          aria-label={state?.isPlaying ? "Pause" : "Play"}
          {...tooltip(blocked ? describeBlock(blocked) : "Play or pause (Space)")}
          disabled={!state || blocked !== null}
          onClick={actions.playPause}
        >
          {state?.isPlaying ? "❚❚" : "▶"}
        </button>
        <button type="button" aria-label="Stop" {...tooltip("Stop and rewind (Enter)")} disabled={!state} onClick={actions.stop}>
          ■
        </button>
        {records && (
          <button
            type="button"
            class={`record ${state?.isRecording && !state.isCountingIn ? "recording" : ""} ${state?.isCountingIn ? "counting-in" : ""}`}
            aria-pressed={isTakeRunning(state)}
            aria-label="Record"
            aria-keyshortcuts="R"
            {...tooltip(blocked ? describeBlock(blocked) : isTakeRunning(state) ? "Stop recording (R)" : "Record the armed tracks (R)")}
            disabled={!state || blocked !== null}
            onClick={actions.record}
          >
            ●
          </button>
        )}
        {records && (
          <span class={`record-state ${state?.isRecording ? "on" : ""}`} role="status" aria-label="Recording">
            {recordingStatus(state)}
          </span>
        )}
        {records && (
          <span class="midi-record-anchor">
            <button type="button" aria-label="MIDI record options" aria-haspopup="dialog" aria-expanded={optionsOpen} {...tooltip("How MIDI takes are recorded")} onClick={() => setOptionsOpen(!optionsOpen)}>
              MIDI…
            </button>
            {optionsOpen && <MidiRecordOptionsPopover context={context} onClose={() => setOptionsOpen(false)} />}
          </span>
        )}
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
          onCommit={(bpm) => edit("Change tempo", () => api.transport.setTempo(bpm))}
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
                return edit("Change time signature", () => api.transport.setTimeSignature(signature.numerator, signature.denominator));
              }}
            />
          </Fragment>
        ))}
      </div>

      <div class="group">
        <Toggle label="Loop" title="Loop on or off (L)" on={state?.loop != null} disabled={!state} onClick={() => context.commands.run("transport.loop")} />
        <span class="loop-range" aria-label="Loop range">
          {state?.loop ? `${formatBarsBeats(map, state.loop.start.ticks)} – ${formatBarsBeats(map, state.loop.end.ticks)}` : ""}
        </span>
        <Toggle label="Metronome" title="Metronome on or off (M)" on={state?.metronomeEnabled ?? false} disabled={!state} onClick={actions.toggleMetronome} />
        {records && (
          <Toggle label="Count-in" title="Count-in before recording" on={state?.countInEnabled ?? false} disabled={!state} onClick={actions.toggleCountIn} />
        )}
        {state?.automationSuspended && (
          <span class="badge" role="status" {...tooltip("Automation lanes drive nothing until you resume them (Transport > Suspend Automation).")}>
            Automation suspended
          </span>
        )}
      </div>

      <PendingIndicator context={context} />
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

/** What the recording status says: counting in, waiting for the first note, recording. */
export function recordingStatus(state: TransportState | null): string {
  if (state?.isCountingIn) return "Count-in…";
  if (state?.isWaitingForNote) return "Waiting for a note…";
  return state?.isRecording ? "● Recording" : "";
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
    <button type="button" class={props.on ? "active" : ""} aria-pressed={props.on} {...tooltip(props.title)} disabled={props.disabled} onClick={props.onClick}>
      {props.label}
    </button>
  );
}

/** A read-out that turns into a text field on click; Enter commits, Escape gives up. */
function PositionField({ label, text, onCommit }: { label: string; text: string; onCommit: (text: string) => void }) {
  const [editing, setEditing] = useState(false);
  if (!editing)
    return (
      <button type="button" class="readout" aria-label={label} {...tooltip("Click to type a position")} onClick={() => setEditing(true)}>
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

/** "Working…" while the program is slow to answer the page; never for a file chooser the
    user has open. */
function PendingIndicator({ context }: { context: AppContext }) {
  const report = context.store.pending.value;
  const busy = isBusy(report, (id) => context.bridge.methodOf(id), context.bridge.working.value);
  if (!busy || !report) return <span class="pending idle" role="status" aria-label="Busy" />;
  return (
    <span class="pending busy" role="status" aria-label="Busy">
      <span class="spinner" aria-hidden="true" />
      {describePending(report)}
    </span>
  );
}
