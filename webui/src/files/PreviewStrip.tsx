import { drawStreamPeaks, peakColumns, type StreamScene } from "../online/drawStreamPeaks";
import { isSounding, positionText } from "../online/preview";
import type { Online } from "../online/onlineState";
import { streamEndText } from "../online/streamPeaks";
import { useCanvas } from "../arrange/useCanvas";
import { tooltip } from "../ui/Tooltip";

/** The preview's controls: play or pause, the position (which seeks), the refusal of the
    last play beside them, and while a live stream owns the preview its growing picture,
    what has arrived, "Buffering…", its end, and "Close stream". */
export function PreviewStrip({ online }: { online: Online }) {
  const view = online.preview.value;
  const state = view.state;
  const streaming = view.source?.kind === "stream";
  const peaks = online.stream.value;
  const length = streaming ? Math.max(state.durationSec, peaks.receivedSec) : state.durationSec;
  const sounding = isSounding(state);
  const title = view.source?.kind === "file" ? view.source.name : streaming ? "Live stream" : "Nothing to preview";

  return (
    <div class="preview-strip" role="group" aria-label="Preview">
      <div class="preview-title">{title}</div>
      {streaming && <StreamPicture online={online} length={length} />}
      <div class="preview-controls">
        <button
          type="button"
          aria-label={sounding ? "Pause preview" : "Play preview"}
          {...tooltip(sounding ? "Pause preview (P)" : "Play preview (P)")}
          aria-disabled={view.source === null}
          onClick={() => view.source !== null && void online.togglePreview()}
        >
          {sounding ? "❚❚" : "▶"}
        </button>
        <input
          type="range"
          aria-label="Preview position"
          min={0}
          max={Math.max(length, 0.001)}
          step={0.01}
          value={Math.min(state.currentTimeSec, length)}
          aria-valuetext={positionText({ ...state, durationSec: length })}
          disabled={view.source === null}
          onChange={(event) => void online.seekPreview(Number((event.currentTarget as HTMLInputElement).value))}
        />
        <span class="preview-time" aria-hidden="true">
          {positionText({ ...state, durationSec: length })}
        </span>
      </div>
      {streaming && (
        <div class="preview-stream-status">
          <span>{`${peaks.receivedSec.toFixed(1)} s received`}</span>
          <span role="status" aria-label="Stream buffering">
            {state.buffering && !peaks.done ? "Buffering…" : ""}
          </span>
          <span role="status" aria-label="Stream end">
            {streamEndText(peaks)}
          </span>
          <button type="button" onClick={() => void online.closeStream()}>
            Close stream
          </button>
        </div>
      )}
      <p class="preview-error" role="alert">
        {view.error ?? ""}
      </p>
    </div>
  );
}

/** The stream's waveform, redrawn once per frame while its reports arrive. */
function StreamPicture({ online, length }: { online: Online; length: number }) {
  const canvas = useCanvas<StreamScene>(
    (width, height) => {
      const style = getComputedStyle(document.documentElement);
      const peaks = online.stream.value;
      const state = online.preview.value.state;
      return {
        width,
        height,
        columns: peakColumns(peaks, width, length),
        position: length > 0 ? Math.min(1, state.currentTimeSec / length) : null,
        colours: {
          background: style.getPropertyValue("--panel-raised").trim() || "#282c35",
          wave: style.getPropertyValue("--accent").trim() || "#4f9cf9",
          playhead: style.getPropertyValue("--text").trim() || "#d8dbe2",
        },
      };
    },
    drawStreamPeaks,
  );
  const received = online.stream.value.receivedSec;
  return <canvas ref={canvas} class="preview-waveform" role="img" aria-label={`Stream waveform, ${received.toFixed(1)} s received`} />;
}
