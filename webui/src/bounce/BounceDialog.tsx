import { useRef, useState } from "preact/hooks";
import { localAudioUrl } from "../bridge/bounceApi";
import { Dialog } from "../ui/Dialog";
import { BIT_DEPTHS, SAMPLE_RATES, type BitDepth, type BounceForm, type BounceKind, type SampleRate } from "./bounceForm";
import type { BounceProgress } from "./bounceProgress";
import type { BounceResult, BounceState } from "./bounceState";
import { RangeFields } from "./RangeFields";
import { formatDuration, formatLevel, formatSize } from "./formats";
import "./bounce.css";
import { tooltip } from "../ui/Tooltip";

const KINDS: { kind: BounceKind; label: string }[] = [
  { kind: "mix", label: "Mix" },
  { kind: "stems", label: "Stems" },
  { kind: "track", label: "One track" },
];

/** File > Bounce…: the mix, stems or one track's range to WAV files, with progress and
    Cancel, then the files with Play, Show in folder, Save As… and their loudness. */
export function BounceDialog({ state, resourceRoot }: { state: BounceState; resourceRoot: string }) {
  if (!state.open.value) return null;
  if (state.askingToClose.value) return <KeepOrDiscard state={state} />;

  const progress = state.progress.value;
  const form = state.form.value;
  const running = state.busy.value;

  return (
    <Dialog title="Bounce" onCancel={state.close} class="bounce-dialog">
      {running && progress ? <Running progress={progress} onCancel={state.cancel} /> : form && <FormFields state={state} form={form} />}
      {progress && !running && <Outcome progress={progress} />}
      <p class="error" role="alert">
        {state.problem.value ?? ""}
      </p>
      <Results state={state} resourceRoot={resourceRoot} />
      <div class="dialog-buttons">
        <button type="button" onClick={state.close}>
          Close
        </button>
        {!running && (
          <button type="button" class="primary" onClick={() => void state.start()}>
            Bounce
          </button>
        )}
      </div>
    </Dialog>
  );
}

function FormFields({ state, form }: { state: BounceState; form: BounceForm }) {
  const set = (change: Partial<BounceForm>) => {
    state.form.value = { ...form, ...change };
    state.problem.value = null;
  };
  const tracks = state.tracks.value;

  return (
    <div class="bounce-form">
      <fieldset role="radiogroup" aria-label="What to bounce">
        <legend>What to bounce</legend>
        <div class="choices">
          {KINDS.map(({ kind, label }) => (
            <label key={kind}>
              <input type="radio" name="bounce-kind" checked={form.kind === kind} onChange={() => set({ kind })} />
              {label}
            </label>
          ))}
        </div>
      </fieldset>

      {form.kind === "stems" && (
        <fieldset role="group" aria-label="Tracks">
          <legend>Tracks</legend>
          <div class="track-choices">
            {tracks.map((track) => (
              <label key={track.id}>
                <input
                  type="checkbox"
                  checked={form.stems.trackIds.includes(track.id)}
                  onChange={(event) => {
                    const on = (event.currentTarget as HTMLInputElement).checked;
                    const ids = tracks.map((t) => t.id).filter((id) => (id === track.id ? on : form.stems.trackIds.includes(id)));
                    set({ stems: { ...form.stems, trackIds: ids } });
                  }}
                />
                {track.name}
              </label>
            ))}
          </div>
          <Switch label="Include track effects" on={form.stems.includeTrackEffects} set={(on) => set({ stems: { ...form.stems, includeTrackEffects: on } })} />
          <Switch label="Include master effects" on={form.stems.includeMasterEffects} set={(on) => set({ stems: { ...form.stems, includeMasterEffects: on } })} />
          <Switch label="Bake in aux sends" on={form.stems.bakeInAuxSends} set={(on) => set({ stems: { ...form.stems, bakeInAuxSends: on } })} />
        </fieldset>
      )}

      {form.kind === "track" && (
        <div class="one-track">
          <label>
            Track
            <select aria-label="Track" value={form.track.trackId} onChange={(event) => set({ track: { ...form.track, trackId: (event.currentTarget as HTMLSelectElement).value } })}>
              {tracks.map((track) => (
                <option key={track.id} value={track.id}>
                  {track.name}
                </option>
              ))}
            </select>
          </label>
          <Switch label="Include track effects" on={form.track.includeTrackEffects} set={(on) => set({ track: { ...form.track, includeTrackEffects: on } })} />
          <Switch label="Include master effects" on={form.track.includeMasterEffects} set={(on) => set({ track: { ...form.track, includeMasterEffects: on } })} />
        </div>
      )}

      <RangeFields group="bounce" choice={form.range} sources={state.sources()} onChange={(range) => set({ range })} />

      <div class="format-fields">
        {form.kind !== "track" && (
          <div class="tail">
            <label>
              Tail
              <input
                type="number"
                aria-label="Tail in seconds"
                min={0}
                step={0.5}
                value={form.tailSeconds}
                aria-disabled={form.noTail}
                onInput={(event) => set({ tailSeconds: Number((event.currentTarget as HTMLInputElement).value), noTail: false })}
              />
              <span class="unit">s</span>
            </label>
            <Switch label="No tail" on={form.noTail} set={(noTail) => set({ noTail })} />
          </div>
        )}
        <Switch label="Normalise to -0.1 dBFS" on={form.normalise} set={(normalise) => set({ normalise })} />
        <label>
          Format
          <select aria-label="Format" aria-describedby="bounce-format-note" value="wav">
            <option value="wav">WAV</option>
          </select>
          <span id="bounce-format-note" class="muted">
            Only WAV can be written
          </span>
        </label>
        <label>
          Sample rate
          <select aria-label="Sample rate" value={String(form.sampleRate)} onChange={(event) => set({ sampleRate: Number((event.currentTarget as HTMLSelectElement).value) as SampleRate })}>
            {SAMPLE_RATES.map((rate) => (
              <option key={rate} value={String(rate)}>
                {rate} Hz
              </option>
            ))}
          </select>
        </label>
        <label>
          Bit depth
          <select aria-label="Bit depth" value={String(form.bitDepth)} onChange={(event) => set({ bitDepth: Number((event.currentTarget as HTMLSelectElement).value) as BitDepth })}>
            {BIT_DEPTHS.map((depth) => (
              <option key={depth} value={String(depth)}>
                {depth === 32 ? "32 float" : depth}
              </option>
            ))}
          </select>
        </label>
      </div>

      <Destination state={state} form={form} set={set} />
    </div>
  );
}

function Destination({ state, form, set }: { state: BounceState; form: BounceForm; set: (change: Partial<BounceForm>) => void }) {
  const [choosing, setChoosing] = useState(false);
  const choose = async () => {
    setChoosing(true);
    try {
      const folder = await state.chooseFolder();
      if (folder) set({ destination: folder });
    } finally {
      setChoosing(false);
    }
  };
  const temporaryAllowed = form.kind !== "stems";
  return (
    <div class="destination" role="group" aria-label="Destination">
      <span class="label">Destination</span>
      <span class="path" {...tooltip(form.destination ?? undefined)}>
        {form.kind === "track"
          ? "A temporary render, saved afterwards"
          : form.destination ?? (temporaryAllowed ? "A temporary render, saved afterwards" : "Choose a folder for the stems")}
      </span>
      {form.kind !== "track" && (
        <button type="button" aria-disabled={choosing} onClick={() => !choosing && void choose()}>
          Choose folder…
        </button>
      )}
      {form.kind === "mix" && form.destination !== null && (
        <button type="button" onClick={() => set({ destination: null })}>
          Use a temporary render
        </button>
      )}
    </div>
  );
}

function Switch({ label, on, set }: { label: string; on: boolean; set: (on: boolean) => void }) {
  return (
    <label class="switch">
      <input type="checkbox" checked={on} onChange={(event) => set((event.currentTarget as HTMLInputElement).checked)} />
      {label}
    </label>
  );
}

function Running({ progress, onCancel }: { progress: BounceProgress; onCancel: () => void }) {
  const cancelling = progress.phase === "cancelling";
  return (
    <div class="bounce-running">
      <p class="progress-label">{progress.label}</p>
      <progress
        role="progressbar"
        aria-label="Bounce progress"
        aria-valuetext={progress.valueText}
        max={progress.fraction === null ? undefined : 1}
        value={progress.fraction === null ? undefined : progress.fraction}
      />
      <button type="button" class="danger" aria-disabled={cancelling} onClick={() => !cancelling && onCancel()}>
        {cancelling ? "Cancelling…" : "Cancel bounce"}
      </button>
    </div>
  );
}

function Outcome({ progress }: { progress: BounceProgress }) {
  if (progress.phase === "failed") return null; // the failure shows in the alert line
  return (
    <p class="bounce-outcome" role="status">
      {progress.label}
      {progress.error ? `. ${progress.error}` : ""}
    </p>
  );
}

function Results({ state, resourceRoot }: { state: BounceState; resourceRoot: string }) {
  const results = state.results.value;
  const failures = state.failures.value;
  if (results.length === 0 && failures.length === 0) return null;
  return (
    <section class="bounce-results" aria-label="Bounced files">
      <ul aria-label="Bounced files">
        {results.map((result, index) => (
          <ResultRow key={result.file.filePath} result={result} index={index} state={state} resourceRoot={resourceRoot} />
        ))}
      </ul>
      {failures.length > 0 && (
        <ul class="stem-failures" aria-label="Stems not written">
          {failures.map((f) => (
            <li key={f.trackId}>
              {f.name || f.trackId}: {f.error}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function ResultRow({ result, index, state, resourceRoot }: { result: BounceResult; index: number; state: BounceState; resourceRoot: string }) {
  const player = useRef<HTMLAudioElement>(null);
  const [playing, setPlaying] = useState(false);
  const { file } = result;
  const name = result.saved ? result.saved.path.slice(result.saved.path.lastIndexOf("/") + 1) : file.fileName;
  const path = result.saved?.path ?? file.filePath;
  // The page plays files of the private folders only: a temporary render until it is saved.
  const canPlay = file.temporary && result.saved === null;
  const url = localAudioUrl(resourceRoot, file.filePath);

  return (
    <li aria-label={name}>
      <div class="file-facts">
        <span class="name" {...tooltip(path)}>
          {file.trackName ? `${file.trackName}: ` : ""}
          {name}
        </span>
        <span>{result.durationSec === null ? "…" : formatDuration(result.durationSec)}</span>
        <span>{formatSize(file.fileSizeBytes)}</span>
        <span>{file.sampleRate} Hz</span>
        <span>{file.bitDepth === 32 ? "32-bit float" : `${file.bitDepth}-bit`}</span>
        {file.temporary && <span class="muted">{result.saved ? "saved" : "temporary"}</span>}
      </div>
      <div class="file-actions">
        {canPlay && (
          <>
            <audio
              ref={player}
              preload="metadata"
              src={url}
              onLoadedMetadata={(event) => state.setDuration(index, (event.currentTarget as HTMLAudioElement).duration)}
              onEnded={() => setPlaying(false)}
              onPause={() => setPlaying(false)}
              onPlay={() => setPlaying(true)}
            />
            <button
              type="button"
              aria-label={`${playing ? "Pause" : "Play"} ${name}`}
              onClick={() => {
                const audio = player.current;
                if (!audio) return;
                if (audio.paused) void audio.play().catch(() => setPlaying(false));
                else audio.pause();
              }}
            >
              {playing ? "Pause" : "Play"}
            </button>
          </>
        )}
        <button type="button" aria-label={`Show in folder ${name}`} onClick={() => state.reveal(index)}>
          Show in folder
        </button>
        {file.temporary && result.saved === null && (
          <button type="button" aria-label={`Save As… ${name}`} aria-disabled={result.busy !== ""} onClick={() => void state.saveAs(index)}>
            {result.busy === "saving" ? "Saving…" : "Save As…"}
          </button>
        )}
        <button type="button" aria-label={`Analyse loudness of ${name}`} aria-disabled={result.busy !== ""} onClick={() => void state.analyse(index)}>
          {result.busy === "analysing" ? "Analysing…" : "Analyse loudness"}
        </button>
      </div>
      {result.analysis && (
        <dl class="file-loudness" aria-label={`Loudness of ${name}`}>
          <dt>Integrated</dt>
          <dd>{formatLevel(result.analysis.integratedLufs, "LUFS")}</dd>
          <dt>True peak</dt>
          <dd>{formatLevel(result.analysis.truePeakDbtp, "dBTP")}</dd>
          <dt>Sample peak</dt>
          <dd>{formatLevel(result.analysis.samplePeakDbfs, "dBFS")}</dd>
          <dt>RMS</dt>
          <dd>{formatLevel(result.analysis.rmsDbfs, "dBFS")}</dd>
          <dt>Clipped samples</dt>
          <dd>{result.analysis.clippedSampleCount}</dd>
        </dl>
      )}
      {result.error && (
        <p class="error" role="alert">
          {result.error}
        </p>
      )}
    </li>
  );
}

function KeepOrDiscard({ state }: { state: BounceState }) {
  const count = state.unsaved.value.length;
  return (
    <Dialog title="Keep the unsaved bounces?" role="alertdialog" onCancel={() => (state.askingToClose.value = false)}>
      <p>
        {count === 1 ? "One bounced file has" : `${count} bounced files have`} not been saved. Kept files stay in the temporary folder until Quillmoor Pro next
        starts; discarded ones are deleted now.
      </p>
      <div class="dialog-buttons">
        <button type="button" onClick={() => void state.discardAndClose()}>
          Discard
        </button>
        <button type="button" class="primary" onClick={state.keepAndClose}>
          Keep
        </button>
      </div>
    </Dialog>
  );
}
