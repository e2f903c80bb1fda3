import { localAudioUrl } from "../bridge/bounceApi";
import { Dialog } from "../ui/Dialog";
import { describeCapture, formatDuration, METER_FLOOR_DB, peakDb, type InputCapture } from "./inputCapture";
import "./recording.css";

/** View > Vocal Sample Capture…: the vocal tool's sample taken from the audio input, beside
    the timeline. Start, the input's level and the length so far, Stop to keep the WAV file
    (named, with its length and size, and playable here) or Cancel to keep nothing. */
export function InputCaptureDialog({ capture, resourceRoot }: { capture: InputCapture; resourceRoot: string }) {
  if (!capture.open.value) return null;
  const running = capture.capturing.value;
  const db = peakDb(capture.peak.value);
  const file = capture.file.value;
  return (
    <Dialog title="Vocal Sample Capture" onCancel={capture.close} class="input-capture-dialog">
      <p class="input-capture-hint">Takes a sample from the session’s audio input without touching the timeline.</p>
      <div class="input-capture-level">
        <span id="input-capture-level-label">Input level</span>
        <div
          class="input-capture-meter"
          role="meter"
          aria-labelledby="input-capture-level-label"
          aria-valuemin={METER_FLOOR_DB}
          aria-valuemax={0}
          aria-valuenow={Math.round(db)}
          aria-valuetext={running ? `${Math.round(db)} dBFS` : "No capture running"}
        >
          <div class="input-capture-meter-fill" style={{ width: `${running ? ((db - METER_FLOOR_DB) / -METER_FLOOR_DB) * 100 : 0}%` }} />
        </div>
      </div>
      <p role="status" class="input-capture-status">
        {running ? `Capturing… ${formatDuration(capture.elapsedMs.value)}` : file ? "Capture saved." : "Not capturing."}
      </p>
      {capture.error.value && (
        <p role="alert" class="input-capture-error">
          {capture.error.value}
        </p>
      )}
      {file && !running && (
        <div class="input-capture-file">
          <p>{describeCapture(file)}</p>
          <p class="input-capture-path">{file.filePath}</p>
          <audio controls src={localAudioUrl(resourceRoot, file.filePath)} aria-label={`Play ${file.fileName}`} />
        </div>
      )}
      <div class="dialog-buttons">
        {running ? (
          <>
            <button type="button" onClick={() => void capture.cancel()} disabled={capture.busy.value}>
              Cancel capture
            </button>
            <button type="button" class="primary record" onClick={() => void capture.stop()} disabled={capture.busy.value}>
              Stop capture
            </button>
          </>
        ) : (
          <>
            <button type="button" onClick={capture.close}>
              Close
            </button>
            <button type="button" class="primary" onClick={() => void capture.start()} disabled={capture.busy.value}>
              Start capture
            </button>
          </>
        )}
      </div>
    </Dialog>
  );
}
