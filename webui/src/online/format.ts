/** "0:12", "2:31", "1:02:03": a time as a clock shows it. */
export function clockText(seconds: number): string {
  const whole = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = String(whole % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

/** Bytes as people read them, in powers of ten: "512 bytes", "3.4 kB", "80.0 MB", "1.2 GB". */
export function sizeText(bytes: number): string {
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  if (bytes >= 1e6) return `${(bytes / 1e6).toFixed(1)} MB`;
  if (bytes >= 1e3) return `${(bytes / 1e3).toFixed(1)} kB`;
  return bytes === 1 ? "1 byte" : `${Math.max(0, Math.round(bytes))} bytes`;
}

/** "12.4 of 80.0 MB": both amounts in the unit of the total (the moved amount alone when
    the total is unknown). */
export function amountText(moved: number, total: number): string {
  if (total <= 0) return sizeText(moved);
  const [scale, unit] = total >= 1e9 ? [1e9, "GB"] : total >= 1e6 ? [1e6, "MB"] : total >= 1e3 ? [1e3, "kB"] : [1, "bytes"];
  const digits = scale === 1 ? 0 : 1;
  return `${(moved / scale).toFixed(digits)} of ${(total / scale).toFixed(digits)} ${unit}`;
}
