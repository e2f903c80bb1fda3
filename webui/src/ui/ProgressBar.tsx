/** A thin determinate progress bar that says its value in words (aria-valuetext). */
export function ProgressBar({ label, value, max, text, class: className }: { label: string; value: number; max: number; text: string; class?: string }) {
  const fraction = max > 0 ? Math.min(1, Math.max(0, value / max)) : 0;
  return (
    <div
      class={`progress-bar ${className ?? ""}`}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={max}
      aria-valuenow={Math.min(value, max)}
      aria-valuetext={text}
    >
      <div class="progress-fill" style={{ width: `${fraction * 100}%` }} />
    </div>
  );
}
