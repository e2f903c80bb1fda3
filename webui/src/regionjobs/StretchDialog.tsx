import { useState } from "preact/hooks";
import type { RegionView } from "../arrange/model";
import {
  barsAndBeatsToSeconds, factorForLength, factorToMatchTempo, lengthForFactor, maxPitchSemitones, maxStretchFactor, parseNumber, pitchText,
  secondsToBarsAndBeats, stretchProblem,
} from "./stretchForm";

export interface StretchDialogProps {
  region: RegionView;
  regionName: string;
  sessionBpm: number;
  beatsPerBar: number;
  /** The region's detected tempo, when it has one. */
  regionBpm?: number;
  onStretch: (factor: number, pitchSemitones: number, quality: "high" | "fast") => void;
  onClose: () => void;
}

const rounded = (value: number, places = 4) => String(Math.round(value * 10 ** places) / 10 ** places);

/** "Time stretch and pitch": the factor or the new length (in bars and beats, or seconds, at
    the session tempo), the pitch in semitones and the quality. */
export function StretchDialog(props: StretchDialogProps) {
  const { region, sessionBpm, beatsPerBar } = props;
  const regionSeconds = (region.endMillis - region.startMillis) / 1000;
  const [factorText, setFactorText] = useState("1");
  const [pitchTextValue, setPitchText] = useState("0");
  const [quality, setQuality] = useState<"high" | "fast">("high");
  const [inSeconds, setInSeconds] = useState(false);

  const factor = parseNumber(factorText);
  const pitch = parseNumber(pitchTextValue);
  const problem = stretchProblem({ factor, pitchSemitones: pitch });
  const newSeconds = Number.isFinite(factor) ? lengthForFactor(regionSeconds, factor) : Number.NaN;
  const barsBeats = Number.isFinite(newSeconds) ? secondsToBarsAndBeats(newSeconds, sessionBpm, beatsPerBar) : null;

  const setLength = (seconds: number) => {
    const f = factorForLength(regionSeconds, seconds);
    setFactorText(Number.isFinite(f) ? rounded(f, 6) : "");
  };

  return (
    <div class="modal-backdrop">
      <form
        class="dialog region-job-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="stretch-title"
        onKeyDown={(event) => event.key === "Escape" && props.onClose()}
        onSubmit={(event) => {
          event.preventDefault();
          if (!problem) props.onStretch(factor, pitch, quality);
        }}
      >
        <h2 id="stretch-title">Time stretch and pitch: {props.regionName}</h2>
        <label class="setting">
          <span>Stretch factor</span>
          <input
            type="number"
            role="spinbutton"
            aria-label="Stretch factor"
            min={0}
            max={maxStretchFactor}
            step={0.01}
            value={factorText}
            autofocus
            onInput={(e) => setFactorText((e.currentTarget as HTMLInputElement).value)}
          />
        </label>
        <fieldset class="setting">
          <legend>New length</legend>
          {inSeconds ? (
            <input
              type="number"
              aria-label="New length in seconds"
              step={0.001}
              value={Number.isFinite(newSeconds) ? rounded(newSeconds, 3) : ""}
              onChange={(e) => setLength(parseNumber((e.currentTarget as HTMLInputElement).value))}
            />
          ) : (
            <>
              <input
                type="number"
                aria-label="New length, bars"
                min={0}
                step={1}
                value={barsBeats?.bars ?? ""}
                onChange={(e) => setLength(barsAndBeatsToSeconds(parseNumber((e.currentTarget as HTMLInputElement).value), barsBeats?.beats ?? 0, sessionBpm, beatsPerBar))}
              />
              <input
                type="number"
                aria-label="New length, beats"
                min={0}
                step={0.25}
                value={barsBeats ? rounded(barsBeats.beats, 3) : ""}
                onChange={(e) => setLength(barsAndBeatsToSeconds(barsBeats?.bars ?? 0, parseNumber((e.currentTarget as HTMLInputElement).value), sessionBpm, beatsPerBar))}
              />
            </>
          )}
          <button type="button" aria-pressed={inSeconds} onClick={() => setInSeconds(!inSeconds)}>
            {inSeconds ? "Show bars and beats" : "Show seconds"}
          </button>
        </fieldset>
        <label class="setting">
          <span>Pitch</span>
          <input
            type="number"
            aria-label="Pitch in semitones"
            min={-maxPitchSemitones}
            max={maxPitchSemitones}
            step={0.01}
            value={pitchTextValue}
            onInput={(e) => setPitchText((e.currentTarget as HTMLInputElement).value)}
          />
          <span class="unit">{pitchText(pitch)}</span>
        </label>
        <fieldset class="setting" role="radiogroup" aria-label="Quality">
          <legend>Quality</legend>
          {(["high", "fast"] as const).map((q) => (
            <label key={q}>
              <input type="radio" name="quality" value={q} checked={quality === q} onChange={() => setQuality(q)} />
              {q === "high" ? "High" : "Fast"}
            </label>
          ))}
        </fieldset>
        {props.regionBpm !== undefined && (
          <button type="button" onClick={() => setFactorText(rounded(factorToMatchTempo(props.regionBpm!, sessionBpm), 6))}>
            Match session tempo
          </button>
        )}
        <p class="dialog-problem" role="alert">
          {problem ?? ""}
        </p>
        <div class="dialog-buttons">
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button type="submit" disabled={problem !== null}>
            OK
          </button>
        </div>
      </form>
    </div>
  );
}
