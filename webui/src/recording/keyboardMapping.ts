/** The on-screen keyboard's notes and computer keys. Middle C (60) is "C4". */
const NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];

export function noteName(pitch: number): string {
  return `${NAMES[((pitch % 12) + 12) % 12]}${Math.floor(pitch / 12) - 1}`;
}

export function isBlackKey(pitch: number): boolean {
  return NAMES[((pitch % 12) + 12) % 12].endsWith("#");
}

/** The computer keys of one octave: A S D F G H J K the white keys from C to the next C,
    W E T Y U the black keys between them. */
const KEY_OFFSETS: Record<string, number> = { a: 0, w: 1, s: 2, e: 3, d: 4, f: 5, t: 6, g: 7, y: 8, h: 9, u: 10, j: 11, k: 12 };

/** The note a computer key plays with the octave starting at `baseC`; null for other keys. */
export function pitchForKey(key: string, baseC: number): number | null {
  const offset = KEY_OFFSETS[key.toLowerCase()];
  if (offset === undefined) return null;
  const pitch = baseC + offset;
  return pitch >= 0 && pitch <= 127 ? pitch : null;
}

/** Z and X move the octave down and up, within the MIDI range. */
export function shiftedBase(key: string, baseC: number): number | null {
  const lower = key.toLowerCase();
  if (lower === "z") return Math.max(0, baseC - 12);
  if (lower === "x") return Math.min(120, baseC + 12);
  return null;
}

/** The keys the panel draws: two octaves from `baseC`, and the C above. */
export function keysFrom(baseC: number): number[] {
  const keys: number[] = [];
  for (let pitch = baseC; pitch <= Math.min(127, baseC + 24); pitch++) keys.push(pitch);
  return keys;
}

/** The notes lit from the "midiInput" echo: a note-on lights, a note-off (or velocity 0) darkens. */
export function litAfter(lit: ReadonlySet<number>, event: unknown): Set<number> {
  const next = new Set(lit);
  if (typeof event !== "object" || event === null) return next;
  const { type, pitch, velocity } = event as Record<string, unknown>;
  if (typeof pitch !== "number") return next;
  if (type === "noteOn" && (typeof velocity !== "number" || velocity > 0)) next.add(pitch);
  else if (type === "noteOn" || type === "noteOff") next.delete(pitch);
  return next;
}
