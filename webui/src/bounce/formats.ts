/** How the render dialogs write lengths, sizes and levels. */

/** "0:16.000" */
export function formatDuration(seconds: number): string {
  const millis = Math.max(0, Math.round(seconds * 1000));
  const minutes = Math.floor(millis / 60000);
  const rest = (millis - minutes * 60000) / 1000;
  return `${minutes}:${rest.toFixed(3).padStart(6, "0")}`;
}

/** "512 KB", "12.4 MB", "1.2 GB" */
export function formatSize(bytes: number): string {
  if (bytes < 1000 * 1000) return `${Math.max(0, Math.round(bytes / 1000))} KB`;
  if (bytes < 1000 * 1000 * 1000) return `${(bytes / 1e6).toFixed(1)} MB`;
  return `${(bytes / 1e9).toFixed(1)} GB`;
}

/** "-14.2 LUFS"; "-∞" with the unit when there is no figure (silence). */
export function formatLevel(db: number | null, unit: string): string {
  return db === null || !Number.isFinite(db) ? `-∞ ${unit}` : `${db > 0 ? "+" : ""}${db.toFixed(1)} ${unit}`;
}
