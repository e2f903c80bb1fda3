import { useEffect, useRef, useState } from "preact/hooks";
import type { RegionView } from "../arrange/model";
import { BridgeError } from "../bridge/errors";
import type { RegionJobFlows } from "./regionJobFlows";
import { parseNumber } from "./stretchForm";
import { planWarp } from "./warpKeyframes";

/** "Warp to session tempo": the beats found in the region's clip drawn over the clip, a
    target tempo and a pitch; OK renders the warp and points the region at it. */
export function WarpDialog({ region, flows, sessionBpm, onClose }: { region: RegionView; flows: RegionJobFlows; sessionBpm: number; onClose: () => void }) {
  const [beats, setBeats] = useState<{ beats: number[]; durationSec: number; filePath: string } | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [bpmText, setBpmText] = useState(String(sessionBpm));
  const [pitchText, setPitchText] = useState("0");
  const canvas = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    flows.beatsOf(region).then(
      (found) => (found ? setBeats(found) : setProblem("The region's audio file could not be found")),
      (error) => setProblem(error instanceof BridgeError ? error.message : String(error)),
    );
  }, [region.id]);

  const targetBpm = parseNumber(bpmText);
  const pitch = parseNumber(pitchText);
  const plan = beats ? planWarp(beats.beats, beats.durationSec, targetBpm) : null;
  const reason =
    problem ??
    (!beats ? "Finding the beats…" : !(targetBpm >= 20 && targetBpm <= 300) ? "The tempo must lie between 20 and 300 bpm"
      : !(Math.abs(pitch) <= 12) ? "The pitch must lie within ±12 semitones" : !plan ? "Too few beats were found to warp" : null);

  useEffect(() => {
    const c = canvas.current;
    const ctx = c?.getContext("2d");
    if (!c || !ctx || !beats) return;
    const ratio = window.devicePixelRatio || 1;
    c.width = Math.round(c.clientWidth * ratio);
    c.height = Math.round(c.clientHeight * ratio);
    ctx.scale(ratio, ratio);
    ctx.clearRect(0, 0, c.clientWidth, c.clientHeight);
    ctx.fillStyle = getComputedStyle(c).color;
    for (const beat of beats.beats) {
      const used = plan?.usedBeats.includes(beat) ?? false;
      ctx.globalAlpha = used ? 1 : 0.35;
      ctx.fillRect(Math.round((beat / beats.durationSec) * c.clientWidth), 0, 1, c.clientHeight);
    }
  }, [beats, plan?.usedBeats.length]);

  const used = plan?.usedBeats.length ?? 0;
  return (
    <div class="modal-backdrop">
      <form
        class="dialog region-job-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="warp-title"
        onKeyDown={(event) => event.key === "Escape" && onClose()}
        onSubmit={(event) => {
          event.preventDefault();
          if (reason || !plan || !beats) return;
          onClose();
          void flows.warp(region, beats.filePath, plan, pitch);
        }}
      >
        <h2 id="warp-title">Warp to session tempo: {flows.trackName(region)}</h2>
        <canvas
          ref={canvas}
          class="beat-ticks"
          role="img"
          aria-label={beats ? `${beats.beats.length} beats found, ${used} used` : "Finding the beats"}
        />
        <label class="setting">
          <span>Target tempo</span>
          <input type="number" aria-label="Target tempo in bpm" min={20} max={300} step={0.01} value={bpmText} onInput={(e) => setBpmText((e.currentTarget as HTMLInputElement).value)} />
        </label>
        <label class="setting">
          <span>Pitch</span>
          <input type="number" aria-label="Pitch in semitones" min={-12} max={12} step={0.01} value={pitchText} onInput={(e) => setPitchText((e.currentTarget as HTMLInputElement).value)} />
        </label>
        <p class="dialog-problem" role="alert">
          {reason ?? ""}
        </p>
        <div class="dialog-buttons">
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" disabled={reason !== null}>
            OK
          </button>
        </div>
      </form>
    </div>
  );
}
