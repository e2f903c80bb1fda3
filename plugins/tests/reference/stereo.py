"""The stereo spreader computed in double precision from its published behaviour.

Usage: stereo.py cases.json
Each case names raw float32 input and output audio (2 x n, channel-major), the sample rate
and the parameters ("params", fixed for the whole render). Prints {"name": largest
absolute difference from the model} as JSON.
"""
import json
import math
import sys

import numpy as np
from scipy.signal import lfilter

DEFAULTS = {"spread": 50, "delay": 15, "freqSpread": 0, "mix": 100}


def spreader(x, p, rate):
    s, f, m = p["spread"] / 100, p["freqSpread"] / 100, p["mix"] / 100
    f32 = np.float32
    # The delay in samples as the spreader computes it, in single precision.
    d = float(f32(rate) * ((f32(p["spread"]) / f32(100) + f32(0.5)) * f32(p["delay"]) / f32(1000)))
    right = x[1]
    if f > 0:
        a = 1 - 1.9 * f
        for _ in range(4):
            right = lfilter([a, 1], [1, a], right)
    k = int(math.floor(d))
    frac = d - k
    padded = np.concatenate([np.zeros(k + 1), right])
    now = padded[1:1 + right.size]
    later = padded[:right.size]
    delayed = now + frac * (later - now)
    y = x.copy()
    y[1] = x[1] * (1 - m) + m * delayed
    return y


def main():
    result = {}
    for case in json.load(open(sys.argv[1])):
        x = np.fromfile(case["input"], dtype=np.float32).astype(np.float64).reshape(2, -1)
        y = np.fromfile(case["output"], dtype=np.float32).astype(np.float64).reshape(2, -1)
        result[case["name"]] = float(np.max(np.abs(spreader(x, dict(DEFAULTS, **case["params"]), case["rate"]) - y)))
    print(json.dumps(result))


if __name__ == "__main__":
    main()
