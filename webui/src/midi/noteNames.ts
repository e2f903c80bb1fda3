const NAMES = ["C", "C♯", "D", "D♯", "E", "F", "F♯", "G", "G♯", "A", "A♯", "B"];

/** A pitch as musicians name it, middle C (60) being C4. */
export function noteName(pitch: number): string {
  const p = Math.round(pitch);
  return `${NAMES[((p % 12) + 12) % 12]}${Math.floor(p / 12) - 1}`;
}

/** Reads "C4", "F#3", "Bb-1" (♯ and ♭ too) or a MIDI number; null for anything else. */
export function parseNoteName(text: string): number | null {
  const trimmed = text.trim();
  if (/^\d{1,3}$/.test(trimmed)) {
    const n = Number(trimmed);
    return n <= 127 ? n : null;
  }
  const m = /^([A-Ga-g])([#♯b♭]?)(-?\d)$/.exec(trimmed);
  if (!m) return null;
  const base = { c: 0, d: 2, e: 4, f: 5, g: 7, a: 9, b: 11 }[m[1].toLowerCase() as "c"];
  const accidental = m[2] === "#" || m[2] === "♯" ? 1 : m[2] === "b" || m[2] === "♭" ? -1 : 0;
  const pitch = (Number(m[3]) + 1) * 12 + base + accidental;
  return pitch >= 0 && pitch <= 127 ? pitch : null;
}
