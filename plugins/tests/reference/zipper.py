"""Zipper noise and clicks, measured as a listener hears them above a low test tone.

Usage: zipper.py cases.json
Each case names raw float32 output audio (channels x n, channel-major), its channel count
and sample rate. Under "<name>|highs" it prints the energy in dB (mean square over every
channel) of what lies above 4 kHz (8th-order Butterworth high-pass), under "<name>|rms"
the output's own level on the same scale, and under "<name>|window" the loudest 10 ms of
that high-passed signal (a click shows there even when the average hides it). The first
0.1 s is left out: it holds the tone's onset and the filter's start.
"""
import json
import sys

import numpy as np
from scipy.signal import butter, sosfilt


def decibels(mean_square):
    return float(10 * np.log10(mean_square + 1e-30))


def measure(y, rate):
    sos = butter(8, 4000, btype="highpass", fs=rate, output="sos")
    skip = int(rate * 0.1)
    highs = sosfilt(sos, y, axis=1)[:, skip:]
    body = y[:, skip:]
    window = int(rate * 0.01)
    frames = highs.shape[1] // window
    per_window = np.mean((highs[:, : frames * window] ** 2).reshape(highs.shape[0], frames, window), axis=(0, 2))
    return {
        "highs": decibels(np.mean(highs * highs)),
        "rms": decibels(np.mean(body * body)),
        "window": decibels(float(np.max(per_window)) if frames > 0 else 0.0),
    }


def main():
    with open(sys.argv[1]) as f:
        cases = json.load(f)
    result = {}
    for case in cases:
        channels = int(case["channels"])
        y = np.fromfile(case["output"], dtype=np.float32).astype(np.float64).reshape(channels, -1)
        for key, value in measure(y, float(case["rate"])).items():
            result[case["name"] + "|" + key] = value
    print(json.dumps(result))


if __name__ == "__main__":
    main()
