#!/usr/bin/python3
"""Live playback of a transport loop through an automated fader, modelled from the source.

Usage:
  loop_seam.py LIVE.wav SOURCE.wav START LOOP_START LOOP_END LATENCY TOLERANCE T0 P0 T1 P1 ...
      LIVE is the device output of a run started at sample START with the loop
      [LOOP_START, LOOP_END) and a graph latency of LATENCY samples; the track plays SOURCE
      from timeline sample 0 through a fader whose lane holds the points (Ti seconds,
      fader position Pi), linear between them. Exit 0 when every sample after the lead-in
      is the model's within TOLERANCE; prints the largest error and where it is.
"""
import sys

import numpy as np
from scipy.io import wavfile


def read(path):
    rate, data = wavfile.read(path)
    data = data.astype(np.float64)
    return rate, (data if data.ndim == 2 else data[:, None])


def fader_gain(position):
    # Position p -> 20 ln(p) + 6 dB.
    db = 20.0 * np.log(position) + 6.0
    return np.power(10.0, db / 20.0)


def main(argv):
    rate, live = read(argv[1])
    _, source = read(argv[2])
    start, loop_start, loop_end, latency = (int(v) for v in argv[3:7])
    tolerance = float(argv[7])
    points = [float(v) for v in argv[8:]]
    times, positions = np.array(points[0::2]), np.array(points[1::2])

    # Output sample i (after the lead-in) plays the timeline at the run's i - latency'th
    # sample, wrapped at the loop end back to its start.
    unlooped = start + np.arange(live.shape[0] - latency)
    length = loop_end - loop_start
    timeline = np.where(unlooped >= loop_end, loop_start + (unlooped - loop_end) % length, unlooped)

    gain = fader_gain(np.interp(timeline / rate, times, positions))
    model = source[timeline] * gain[:, None]
    error = np.abs(live[latency:] - model)
    worst = int(np.argmax(np.max(error, axis=1)))
    print("largest error", float(np.max(error)), "at output sample", worst + latency)
    return 0 if np.max(error) <= tolerance else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
