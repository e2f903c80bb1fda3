/** One pad of a drum instrument: the piece it plays and its note. */
export interface Pad {
  name: string;
  note: number;
}

/** The drum machine's pieces on the General MIDI drum map, in the order the pads show them. */
export const DRUM_MACHINE_PADS: Pad[] = [
  { name: "Kick", note: 36 },
  { name: "Snare", note: 38 },
  { name: "Closed Hi-Hat", note: 42 },
  { name: "Pedal Hi-Hat", note: 44 },
  { name: "Open Hi-Hat", note: 46 },
  { name: "Floor Tom 1", note: 41 },
  { name: "Floor Tom 2", note: 43 },
  { name: "Low Tom", note: 45 },
  { name: "Low-Mid Tom", note: 47 },
  { name: "High-Mid Tom", note: 48 },
  { name: "High Tom", note: 50 },
  { name: "Crash", note: 49 },
  { name: "Crash 2", note: 57 },
  { name: "Ride", note: 51 },
  { name: "Ride 2", note: 59 },
  { name: "Ride Bell", note: 53 },
  { name: "China", note: 52 },
  { name: "Splash", note: 55 },
];

/** The drum sampler's nine recorded pieces, each on its first General MIDI key. */
export const DRUM_SAMPLER_PADS: Pad[] = [
  { name: "Kick", note: 36 },
  { name: "Snare", note: 38 },
  { name: "Closed Hi-Hat", note: 42 },
  { name: "Open Hi-Hat", note: 46 },
  { name: "Low Tom", note: 41 },
  { name: "Mid Tom", note: 45 },
  { name: "High Tom", note: 48 },
  { name: "Crash", note: 49 },
  { name: "Ride", note: 51 },
];

/** The pads of a drum instrument type; none for the others. */
export function padsOf(type: string): Pad[] | undefined {
  if (type === "DRUM_MACHINE") return DRUM_MACHINE_PADS;
  if (type === "DRUM_SAMPLER") return DRUM_SAMPLER_PADS;
  return undefined;
}

/** The keys that strike the first pads: 1–9, then letters. */
export const PAD_KEYS = ["1", "2", "3", "4", "5", "6", "7", "8", "9", "q", "w", "e", "r", "t", "y", "u", "i", "o"];

/** The velocity of a click at `y` pixels from the top of a pad `height` pixels tall: 127 at the top, 40 at the bottom. */
export function padVelocity(y: number, height: number): number {
  if (!(height > 0)) return 100;
  const fraction = Math.min(1, Math.max(0, y / height));
  return Math.round(127 - fraction * (127 - 40));
}

/** How long a pad's preview note lasts. */
export const PAD_NOTE_MS = 250;
