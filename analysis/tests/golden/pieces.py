#!/usr/bin/env python3
"""The thirty-second pieces of the golden-output test, synthesised from a seed.

Usage: pieces.py FOLDER
Writes FOLDER/<name>.raw (mono little-endian float32) for every piece and prints one line
"<name> <sample rate>" per piece. Everything is computed in float64 from fixed seeds, so
the same numpy gives the same pieces on every run.
"""
import sys
import numpy as np

SECONDS = 30.0
NOTE_NAMES = {"C": 0, "C#": 1, "D": 2, "Eb": 3, "E": 4, "F": 5, "F#": 6, "G": 7, "Ab": 8, "A": 9, "Bb": 10, "B": 11}
QUALITIES = {"maj": (0, 4, 7), "min": (0, 3, 7)}


def midi_hz(note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


def chord_tone(t, notes, partials, decay):
    """A chord whose notes have `partials` harmonics falling off as 1/k, with an attack
    envelope exp(-decay t) from the chord's start (decay 0: held)."""
    out = np.zeros_like(t)
    for note in notes:
        f = midi_hz(note)
        for k in range(1, partials + 1):
            if f * k < 9000.0:
                out += np.sin(2.0 * np.pi * f * k * t + 0.3 * k) / k
    return out * np.exp(-decay * t) / len(notes)


def drums(t, rate, bpm, beats_per_bar, rng, accent):
    """Kick on every beat (the first of each bar louder by `accent`), noise hats between."""
    out = np.zeros_like(t)
    beat = 60.0 / bpm
    count = int(SECONDS / beat) + 1
    for i in range(count):
        start = i * beat
        gain = accent if i % beats_per_bar == 0 else 1.0
        local = t - start
        inside = (local >= 0.0) & (local < 0.25)
        out[inside] += gain * 0.6 * np.exp(-local[inside] * 30.0) * np.sin(2.0 * np.pi * 55.0 * local[inside] * (1.0 + np.exp(-local[inside] * 40.0)))
        hat = local - beat / 2.0
        inside = (hat >= 0.0) & (hat < 0.05)
        out[inside] += 0.15 * np.exp(-hat[inside] * 90.0) * rng.uniform(-1.0, 1.0, inside.sum())
    return out


def piece(rate, key_root, progression, bpm, beats_per_bar, beats_per_chord, partials, decay, accent, noise, seed):
    rng = np.random.RandomState(seed)
    n = int(round(SECONDS * rate))
    t = np.arange(n, dtype=np.float64) / rate
    out = np.zeros(n)
    chord_seconds = beats_per_chord * 60.0 / bpm
    index = 0
    start = 0.0
    while start < SECONDS:
        name, quality = progression[index % len(progression)]
        root = 48 + (NOTE_NAMES[name] - key_root) % 12 + key_root
        notes = [root + i for i in QUALITIES[quality]] + [root + 12]
        begin, end = int(start * rate), min(n, int((start + chord_seconds) * rate))
        out[begin:end] += 0.5 * chord_tone(t[begin:end] - start, notes, partials, decay)
        # The bass doubles the root an octave down.
        out[begin:end] += 0.25 * np.sin(2.0 * np.pi * midi_hz(root - 12) * (t[begin:end] - start))
        start += chord_seconds
        index += 1
    out += drums(t, rate, bpm, beats_per_bar, rng, accent)
    out += noise * rng.standard_normal(n)
    return (0.8 * out / np.max(np.abs(out))).astype(np.float32)


PIECES = [
    ("pop_c_major", 44100, dict(key_root=0, progression=[("C", "maj"), ("G", "maj"), ("A", "min"), ("F", "maj")],
                                bpm=120.0, beats_per_bar=4, beats_per_chord=4, partials=6, decay=0.0, accent=1.3, noise=0.002, seed=1)),
    ("waltz_a_minor", 44100, dict(key_root=9, progression=[("A", "min"), ("D", "min"), ("E", "maj"), ("A", "min")],
                                  bpm=96.0, beats_per_bar=3, beats_per_chord=3, partials=4, decay=0.0, accent=2.0, noise=0.003, seed=2)),
    ("ballad_e_flat_22k", 22050, dict(key_root=3, progression=[("Eb", "maj"), ("Bb", "maj"), ("C", "min"), ("Ab", "maj")],
                                      bpm=72.0, beats_per_bar=4, beats_per_chord=4, partials=5, decay=0.8, accent=1.2, noise=0.001, seed=3)),
    ("jam_f_sharp_minor_48k", 48000, dict(key_root=6, progression=[("F#", "min"), ("D", "maj"), ("A", "maj"), ("E", "maj")],
                                          bpm=140.0, beats_per_bar=4, beats_per_chord=8, partials=3, decay=0.0, accent=1.0, noise=0.02, seed=4)),
]


def main():
    folder = sys.argv[1]
    for name, rate, settings in PIECES:
        piece(rate, **settings).tofile(f"{folder}/{name}.raw")
        print(name, rate)


if __name__ == "__main__":
    main()
