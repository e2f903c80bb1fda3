import { useEffect, useRef } from "preact/hooks";
import { tooltip } from "../../ui/Tooltip";
import { meterFraction } from "../../mixer/meterScale";

/** What a live display says while the program sends it no readings. */
export const NO_LIVE_READINGS = "Live readings are not available yet";

/** One bar meter on a canvas (meter role): a level in dBFS filling upward on the mixer's
    scale, or a gain reduction in dB (0..`reductionRangeDb`) hanging from the top. A meter
    without a reading (null) is drawn disabled and says why in its tooltip. */
export function Meter({ label, db, kind = "level", reductionRangeDb = 24 }: { label: string; db: number | null; kind?: "level" | "reduction"; reductionRangeDb?: number }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const available = db !== null && Number.isFinite(db);
  const fraction = !available ? 0 : kind === "level" ? meterFraction(db) : Math.min(1, Math.max(0, db / reductionRangeDb));

  useEffect(() => {
    const element = canvas.current;
    const context = element?.getContext("2d");
    if (!element || !context) return;
    const style = getComputedStyle(element);
    const { width, height } = element;
    context.clearRect(0, 0, width, height);
    context.fillStyle = style.getPropertyValue("--meter-bg").trim() || "#000";
    context.fillRect(0, 0, width, height);
    if (!available) return;
    context.fillStyle = style.getPropertyValue(kind === "level" ? "--meter-rms" : "--warning").trim() || "#3ec07a";
    const filled = Math.round(fraction * height);
    if (kind === "level") context.fillRect(0, height - filled, width, filled);
    else context.fillRect(0, 0, width, filled);
  }, [fraction, available, kind]);

  const valueText = !available ? NO_LIVE_READINGS : kind === "level" ? `${db.toFixed(1)} dBFS` : `${db.toFixed(1)} dB`;
  return (
    <div class={`kit-meter${available ? "" : " unavailable"}`}>
      <canvas
        ref={canvas}
        width={10}
        height={96}
        role="meter"
        {...tooltip(available ? `${label}: ${valueText}` : NO_LIVE_READINGS)}
        aria-label={label}
        aria-disabled={available ? undefined : "true"}
        aria-valuemin={kind === "level" ? -60 : 0}
        aria-valuemax={kind === "level" ? 0 : reductionRangeDb}
        aria-valuenow={available ? db : undefined}
        aria-valuetext={valueText}
      />
    </div>
  );
}
