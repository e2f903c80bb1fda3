/** The trace log view keeps at most this many lines, the newest. */
export const MAX_TRACE_LINES = 10000;
export const TRACE_ROW_PX = 16;

export function traceLines(text: string): string[] {
  const lines = text.split(/\r?\n/);
  if (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();
  return lines.length > MAX_TRACE_LINES ? lines.slice(lines.length - MAX_TRACE_LINES) : lines;
}

export function filterLines(lines: readonly string[], filter: string): readonly string[] {
  const wanted = filter.trim().toLowerCase();
  return wanted ? lines.filter((line) => line.toLowerCase().includes(wanted)) : lines;
}

/** The rows a view of `height` pixels scrolled to `scrollTop` shows, with a few spare. */
export function visibleRows(count: number, scrollTop: number, height: number): { first: number; last: number } {
  const first = Math.max(0, Math.floor(scrollTop / TRACE_ROW_PX) - 5);
  const last = Math.min(count, Math.ceil((scrollTop + height) / TRACE_ROW_PX) + 5);
  return { first, last };
}
