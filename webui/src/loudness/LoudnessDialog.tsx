import type { ComponentChildren } from "preact";
import { useRef } from "preact/hooks";
import { localAudioUrl } from "../bridge/bounceApi";
import { isTrackError, MASTER_TRACK_ID, type TrackLevels, type TrackSpectrum } from "../bridge/measurementApi";
import { formatLevel } from "../bounce/formats";
import { RangeFields } from "../bounce/RangeFields";
import { Dialog } from "../ui/Dialog";
import { namesCrashBlockedPlugins } from "../plugins/crashBlocked";
import { formatHertz } from "../ui/plot/axes";
import { PlotFrame } from "../ui/plot/PlotFrame";
import { drawLevelPlot, drawSpectrumPlot } from "./drawMeasurements";
import { AVERAGE_WINDOWS, energyAverage, levelRows, plotCeilingDb } from "./loudnessSeries";
import {
  LOUDNESS_TARGETS,
  SPECTRUM_LIMIT_TEXT,
  SPECTRUM_TRACK_LIMIT,
  TRUE_PEAK_CEILING,
  type LoudnessState,
  type LoudnessTab,
  type LoudnessTarget,
  type Run,
} from "./loudnessState";
import { maskingRows, maskingSummary } from "./maskingRows";
import { bandName, resonanceLabel } from "./spectrumPlot";
import "../bounce/bounce.css";
import "./loudness.css";
import { tooltip } from "../ui/Tooltip";

const TABS: { id: LoudnessTab; label: string }[] = [
  { id: "loudness", label: "Loudness" },
  { id: "spectrum", label: "Spectrum" },
  { id: "masking", label: "Masking" },
  { id: "listen", label: "Listen" },
];

/** View > Loudness and Spectrum…: level curves, the master's loudness and true peak,
    third-octave spectra with resonances, masking between tracks and listening captures,
    measured from a copy of the session while it plays on. */
export function LoudnessDialog({ state, resourceRoot }: { state: LoudnessState; resourceRoot: string }) {
  if (!state.open.value) return null;
  return (
    <Dialog title="Loudness and Spectrum" onCancel={state.close} class="loudness-dialog">
      <div class="measure-choices">
        <TrackChoices state={state} />
        <RangeFields group="measure" choice={state.range.value} sources={state.sources()} onChange={(range) => (state.range.value = range)} />
      </div>
      <Tabs state={state} />
      <Panel state={state} id="loudness">
        <LoudnessPanel state={state} />
      </Panel>
      <Panel state={state} id="spectrum">
        <SpectrumPanel state={state} />
      </Panel>
      <Panel state={state} id="masking">
        <MaskingPanel state={state} />
      </Panel>
      <Panel state={state} id="listen">
        <ListenPanel state={state} resourceRoot={resourceRoot} />
      </Panel>
      <div class="dialog-buttons">
        <button type="button" class="primary" onClick={state.close}>
          Close
        </button>
      </div>
    </Dialog>
  );
}

function TrackChoices({ state }: { state: LoudnessState }) {
  const limited = state.tab.value === "spectrum" || state.tab.value === "masking";
  const full = limited && state.checked.value.length >= SPECTRUM_TRACK_LIMIT;
  return (
    <fieldset role="group" aria-label="Tracks to measure">
      <legend>Tracks</legend>
      <div class="track-choices">
        {state.tracks.value.map((track) => {
          const on = state.checked.value.includes(track.id);
          const blocked = full && !on;
          return (
            <label key={track.id} {...tooltip(blocked ? SPECTRUM_LIMIT_TEXT : undefined)}>
              <input
                type="checkbox"
                checked={on}
                aria-disabled={blocked}
                onClick={(event) => blocked && event.preventDefault()}
                onChange={(event) => state.toggleTrack(track.id, (event.currentTarget as HTMLInputElement).checked)}
              />
              {track.name}
            </label>
          );
        })}
      </div>
      {limited && state.checked.value.length > SPECTRUM_TRACK_LIMIT && <p class="muted">{SPECTRUM_LIMIT_TEXT}</p>}
    </fieldset>
  );
}

function Tabs({ state }: { state: LoudnessState }) {
  const list = useRef<HTMLDivElement>(null);
  return (
    <div
      class="tabs"
      role="tablist"
      aria-label="Measurements"
      ref={list}
      onKeyDown={(event) => {
        if (event.key !== "ArrowRight" && event.key !== "ArrowLeft") return;
        event.preventDefault();
        const at = TABS.findIndex((t) => t.id === state.tab.value);
        const next = TABS[(at + (event.key === "ArrowRight" ? 1 : TABS.length - 1)) % TABS.length];
        state.tab.value = next.id;
        list.current?.querySelector<HTMLElement>(`#measure-tab-${next.id}`)?.focus();
      }}
    >
      {TABS.map((t) => (
        <button
          key={t.id}
          type="button"
          role="tab"
          id={`measure-tab-${t.id}`}
          aria-selected={state.tab.value === t.id}
          aria-controls={`measure-panel-${t.id}`}
          tabIndex={state.tab.value === t.id ? 0 : -1}
          onClick={() => (state.tab.value = t.id)}
        >
          {t.label}
        </button>
      ))}
    </div>
  );
}

function Panel({ state, id, children }: { state: LoudnessState; id: LoudnessTab; children: ComponentChildren }) {
  const shown = state.tab.value === id;
  return (
    <div class="tab-panel" role="tabpanel" id={`measure-panel-${id}`} aria-labelledby={`measure-tab-${id}`} hidden={!shown}>
      {shown && children}
    </div>
  );
}

/** The bar of a running measurement and its failure; a refusal about crash-blocked plug-ins
    leads to their list. */
function RunStatus<T>({ run, name, state }: { run: Run<T>; name: string; state: LoudnessState }) {
  const stopping = state.stopping.value;
  return (
    <>
      {run.running && (
        <>
          <progress
            role="progressbar"
            aria-label={name}
            aria-valuetext={`${Math.round(run.fraction * 100)}%`}
            max={1}
            value={run.fraction}
          />
          <button type="button" class="danger" aria-label="Cancel measurement" aria-disabled={stopping} onClick={() => void state.cancel()}>
            {stopping ? "Stopping…" : "Cancel"}
          </button>
        </>
      )}
      <p class="error" role="alert">
        {run.error ?? ""}
      </p>
      {run.error && namesCrashBlockedPlugins(run.error) && (
        <button type="button" onClick={state.openCrashBlockedPlugins}>
          Open Crash-Blocked Plugins
        </button>
      )}
    </>
  );
}

function LoudnessPanel({ state }: { state: LoudnessState }) {
  const run = state.loudness.value;
  const result = run.result;
  const measured = result ? result.tracks.filter((t): t is TrackLevels => !isTrackError(t)) : [];
  const failed = result ? result.tracks.filter(isTrackError) : [];
  const master = measured.find((t) => t.trackId === MASTER_TRACK_ID && t.mastering);
  const table = result ? levelRows(result, state.nameOf) : { headers: [], rows: [] };
  const intervalMs = result?.intervalMs ?? 100;
  const averagesShown = AVERAGE_WINDOWS.map((w) => energyAverage([0], intervalMs, w.ms) !== null);

  return (
    <div class="loudness-panel">
      <div class="panel-actions">
        <button type="button" class="primary" aria-disabled={state.running.value} onClick={() => void state.measureLoudness()}>
          Measure
        </button>
        <RunStatus run={run} name="Loudness progress" state={state} />
      </div>
      {result && (
        <>
          <PlotFrame
            name="Level over time"
            summary={`Unweighted RMS and peak levels of ${measured.map((t) => state.nameOf(t.trackId)).join(", ")} every ${intervalMs} ms`}
            table={table}
            draw={(ctx, width, height, palette) =>
              drawLevelPlot(ctx, width, height, palette, {
                tracks: measured,
                startSeconds: result.startSeconds,
                endSeconds: result.endSeconds,
                maxDb: plotCeilingDb(measured),
                averages: state.averages.value,
              })
            }
          >
            <ul class="plot-legend" aria-label="Legend">
              {measured.map((t, i) => (
                <li key={t.trackId}>
                  <span class="swatch" style={{ "--swatch": `var(--series-${i % 4})` }} />
                  {state.nameOf(t.trackId)}
                </li>
              ))}
              <li>Thick: RMS, thin: peak, dots: clipped</li>
            </ul>
            <div class="averages">
              {AVERAGE_WINDOWS.map((w, i) =>
                averagesShown[i] ? (
                  <label key={w.name} class="switch">
                    <input
                      type="checkbox"
                      checked={i === 0 ? state.averages.value.short : state.averages.value.long}
                      onChange={(event) => {
                        const on = (event.currentTarget as HTMLInputElement).checked;
                        state.averages.value = i === 0 ? { ...state.averages.value, short: on } : { ...state.averages.value, long: on };
                      }}
                    />
                    {w.name}
                  </label>
                ) : null,
              )}
            </div>
          </PlotFrame>
          <table role="table" class="figures" aria-label="Track levels">
            <thead>
              <tr>
                <th scope="col">Track</th>
                <th scope="col">Integrated RMS</th>
                <th scope="col">Maximum peak</th>
                <th scope="col">Clipped samples</th>
              </tr>
            </thead>
            <tbody>
              {measured.map((t) => (
                <tr key={t.trackId}>
                  <th scope="row">{state.nameOf(t.trackId)}</th>
                  <td>{formatLevel(t.integratedRmsDb <= -100 ? null : t.integratedRmsDb, "dBFS")}</td>
                  <td>{formatLevel(t.maxPeakDb <= -100 ? null : t.maxPeakDb, "dBFS")}</td>
                  <td>{t.clippedSampleCount}</td>
                </tr>
              ))}
              {failed.map((t) => (
                <tr key={t.trackId}>
                  <th scope="row">{state.nameOf(t.trackId)}</th>
                  <td colSpan={3}>{t.error}</td>
                </tr>
              ))}
            </tbody>
          </table>
          {master?.mastering && <MasterFigures state={state} mastering={master.mastering} />}
        </>
      )}
    </div>
  );
}

function MasterFigures({ state, mastering }: { state: LoudnessState; mastering: NonNullable<TrackLevels["mastering"]> }) {
  const target = state.target.value;
  const lufs = mastering.integratedLufs;
  const peak = mastering.truePeakDbtp;
  const difference = lufs === null ? null : lufs - target;
  const over = peak !== null && peak > TRUE_PEAK_CEILING;
  // The gauge runs from -40 to 0 LUFS.
  const at = (value: number) => `${Math.min(100, Math.max(0, ((value + 40) / 40) * 100))}%`;

  return (
    <section class="master-figures" aria-label="Master loudness">
      <div class="big">
        <div>
          <span class="caption">Integrated loudness</span>
          <output aria-label="Integrated loudness of the master">{formatLevel(lufs, "LUFS")}</output>
        </div>
        <div class={over ? "over" : ""}>
          <span class="caption">True peak</span>
          <output aria-label="True peak of the master">{formatLevel(peak, "dBTP")}</output>
        </div>
      </div>
      <dl class="small">
        <dt>Sample peak</dt>
        <dd>{formatLevel(mastering.samplePeakDbfs, "dBFS")}</dd>
        <dt>RMS</dt>
        <dd>{formatLevel(mastering.rmsDbfs, "dBFS")}</dd>
        <dt>Clipped samples</dt>
        <dd>{mastering.clippedSampleCount}</dd>
      </dl>
      <label class="target">
        Loudness target
        <select value={String(target)} onChange={(event) => (state.target.value = Number((event.currentTarget as HTMLSelectElement).value) as LoudnessTarget)}>
          {LOUDNESS_TARGETS.map((t) => (
            <option key={t} value={String(t)}>
              {t} LUFS
            </option>
          ))}
        </select>
      </label>
      <div class="gauge" role="img" aria-label={`Integrated loudness against the ${target} LUFS target`}>
        <span class="target-line" style={{ left: at(target) }} />
        {lufs !== null && <span class="value" style={{ width: at(lufs) }} />}
      </div>
      <p role="status">
        {difference === null ? "The mix is silent." : `${Math.abs(difference).toFixed(1)} LU ${difference >= 0 ? "above" : "below"} the ${target} LUFS target.`}{" "}
        {peak === null ? "" : over ? `The true peak is ${(peak - TRUE_PEAK_CEILING).toFixed(1)} dB over the ${TRUE_PEAK_CEILING} dBTP ceiling.` : `The true peak stays under the ${TRUE_PEAK_CEILING} dBTP ceiling.`}
      </p>
    </section>
  );
}

function SpectrumPlot({ state, spectra }: { state: LoudnessState; spectra: TrackSpectrum[] }) {
  const result = state.spectrum.value.result;
  const lit = result?.masking.find((m) => `${m.trackIdA}|${m.trackIdB}` === state.selectedPair.value) ?? null;
  const centres = spectra[0]?.thirdOctave.map((b) => b.centerHz) ?? [];
  return (
    <PlotFrame
      name="Third-octave spectrum"
      summary={`Third-octave levels from 25 Hz to 20 kHz of ${spectra.map((t) => state.nameOf(t.trackId)).join(", ")}`}
      table={{
        headers: ["Band", ...spectra.map((t) => `${state.nameOf(t.trackId)} (dBFS)`)],
        rows: centres.map((centre, i) => [bandName(centre), ...spectra.map((t) => (t.thirdOctave[i]?.levelDb ?? -120).toFixed(1))]),
      }}
      draw={(ctx, width, height, palette) => drawSpectrumPlot(ctx, width, height, palette, { tracks: spectra, lit })}
    >
      <ul class="plot-legend" aria-label="Spectrum series">
        {spectra.map((t, i) => (
          <li key={t.trackId}>
            <span class="swatch" style={{ "--swatch": `var(--series-${i % 4})` }} />
            {state.nameOf(t.trackId)}
          </li>
        ))}
      </ul>
    </PlotFrame>
  );
}

const orDash = (value: number | null, format: (v: number) => string) => (value === null ? "—" : format(value));

function SpectrumPanel({ state }: { state: LoudnessState }) {
  const run = state.spectrum.value;
  const result = run.result;
  const spectra = result ? result.tracks.filter((t): t is TrackSpectrum => !isTrackError(t)) : [];
  const failed = result ? result.tracks.filter(isTrackError) : [];
  const bands = spectra[0]?.bands.map((b) => b.band) ?? [];

  return (
    <div class="spectrum-panel">
      <div class="panel-actions">
        <button type="button" class="primary" aria-disabled={state.running.value} onClick={() => void state.measureSpectrum()}>
          Measure spectrum
        </button>
        <RunStatus run={run} name="Spectrum progress" state={state} />
      </div>
      {result && (
        <>
          <SpectrumPlot state={state} spectra={spectra} />
          {failed.map((t) => (
            <p key={t.trackId} class="error">
              {state.nameOf(t.trackId)}: {t.error}
            </p>
          ))}
          <table role="table" class="figures" aria-label="Spectrum figures">
            <thead>
              <tr>
                <th scope="col">Track</th>
                <th scope="col">Centroid</th>
                <th scope="col">Flatness</th>
                <th scope="col">Top end</th>
                <th scope="col">Stereo correlation</th>
                <th scope="col">Low-end correlation</th>
                <th scope="col">Low-end side to mid</th>
                <th scope="col">Last loud moment</th>
                <th scope="col">Decay to -60 dB</th>
              </tr>
            </thead>
            <tbody>
              {spectra.map((t) => (
                <tr key={t.trackId}>
                  <th scope="row">{state.nameOf(t.trackId)}</th>
                  <td>{orDash(t.centroidHz, (v) => formatHertz(Math.round(v)))}</td>
                  <td>{orDash(t.flatness, (v) => v.toFixed(3))}</td>
                  <td>{orDash(t.topEndHz, (v) => bandName(v))}</td>
                  <td>
                    <Meter value={t.stereo.correlation} min={-1} max={1} name={`Stereo correlation of ${state.nameOf(t.trackId)}`} format={(v) => v.toFixed(2)} />
                  </td>
                  <td>{orDash(t.stereo.lowEndCorrelation, (v) => v.toFixed(2))}</td>
                  <td>
                    <Meter value={t.stereo.lowEndSideToMidDb} min={-40} max={10} name={`Low-end side to mid of ${state.nameOf(t.trackId)}`} format={(v) => `${v.toFixed(1)} dB`} />
                  </td>
                  <td>{orDash(t.tail.lastLoudSeconds, (v) => `${v.toFixed(2)} s`)}</td>
                  <td>{orDash(t.tail.toMinus60Seconds, (v) => `${v.toFixed(2)} s`)}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <table role="table" class="figures" aria-label="Band shares">
            <thead>
              <tr>
                <th scope="col">Band</th>
                {spectra.map((t) => (
                  <th scope="col" key={t.trackId}>
                    {state.nameOf(t.trackId)}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {bands.map((band, i) => (
                <tr key={band}>
                  <th scope="row">{bandLabel(band)}</th>
                  {spectra.map((t) => (
                    <td key={t.trackId}>{`${Math.round(t.bands[i]?.sharePct ?? 0)}%`}</td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
          <ul class="resonances" aria-label="Resonances">
            {spectra.flatMap((t) =>
              t.peaks.map((p, i) => (
                <li key={`${t.trackId}-${i}`}>
                  {state.nameOf(t.trackId)}: {resonanceLabel(p)}
                </li>
              )),
            )}
            {spectra.every((t) => t.peaks.length === 0) && <li class="muted">No resonances stand out.</li>}
          </ul>
        </>
      )}
    </div>
  );
}

/** The named bands as the table writes them: "upperMid" is "Upper mid". */
function bandLabel(band: string): string {
  const words = band.replace(/([A-Z])/g, " $1").toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

function Meter({ value, min, max, name, format }: { value: number | null; min: number; max: number; name: string; format: (v: number) => string }) {
  if (value === null) return <span>—</span>;
  return (
    <span class="meter-figure">
      <meter aria-label={name} min={min} max={max} value={Math.min(max, Math.max(min, value))} />
      {format(value)}
    </span>
  );
}

function MaskingPanel({ state }: { state: LoudnessState }) {
  const result = state.spectrum.value.result;
  if (!result)
    return (
      <div class="panel-actions">
        <button type="button" class="primary" aria-disabled={state.running.value} onClick={() => void state.measureSpectrum()}>
          Measure spectrum
        </button>
        <RunStatus run={state.spectrum.value} name="Spectrum progress" state={state} />
      </div>
    );
  const spectra = result.tracks.filter((t): t is TrackSpectrum => !isTrackError(t));
  const rows = maskingRows(result.masking, result.tracks, state.nameOf);
  return (
    <div class="masking-panel">
      {rows.length === 0 ? (
        <p class="muted">Masking is measured between two or more tracks.</p>
      ) : (
        <ul role="listbox" aria-label="Masking between tracks" class="masking-rows">
          {rows.map((row) => (
            <li
              key={row.key}
              role="option"
              tabIndex={0}
              aria-selected={state.selectedPair.value === row.key}
              onClick={() => (state.selectedPair.value = row.key)}
              onKeyDown={(event) => {
                if (event.key === "Enter" || event.key === " ") {
                  event.preventDefault();
                  state.selectedPair.value = row.key;
                }
              }}
            >
              {maskingSummary(row)}
            </li>
          ))}
        </ul>
      )}
      <SpectrumPlot state={state} spectra={spectra} />
    </div>
  );
}

function ListenPanel({ state, resourceRoot }: { state: LoudnessState; resourceRoot: string }) {
  const run = state.listening.value;
  const capture = run.result;
  return (
    <div class="listen-panel">
      <div class="panel-actions">
        <label>
          Track to capture
          <select value={state.listenTrack.value} onChange={(event) => (state.listenTrack.value = (event.currentTarget as HTMLSelectElement).value)}>
            {state.tracks.value.map((t) => (
              <option key={t.id} value={t.id}>
                {t.name}
              </option>
            ))}
          </select>
        </label>
        <button type="button" class="primary" aria-disabled={state.running.value} onClick={() => void state.capture()}>
          Capture
        </button>
        <span class="muted">At most 30 seconds of the range.</span>
      </div>
      <RunStatus run={run} name="Capture progress" state={state} />
      {capture && (
        <div class="capture">
          <audio controls src={localAudioUrl(resourceRoot, capture.filePath)} aria-label={`Capture of ${state.nameOf(capture.trackId)}`} />
          <dl>
            <dt>Length</dt>
            <dd>{`${(capture.frameCount / capture.sampleRate).toFixed(3)} s at ${capture.sampleRate} Hz`}</dd>
            <dt>Taken</dt>
            <dd>{capture.signalPoint === "post-master-fader" ? "After the master fader" : "After the track's fader and pan, before the master"}</dd>
            <dt>SHA-256</dt>
            <dd class="digest" aria-label="Digest of the capture">
              {capture.sha256}
            </dd>
          </dl>
        </div>
      )}
    </div>
  );
}
