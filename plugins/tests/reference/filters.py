"""The auto filter computed in double precision from its published behaviour.

Usage: filters.py cases.json
Each case names raw float32 input and output audio (channels x n, channel-major), the
sample rate and the parameters ("params", fixed for the whole render, LFO free-running).
Prints {"name": largest absolute difference from the model} as JSON.
"""
import json
import math
import sys

import numpy as np
from scipy.signal import lfilter

DEFAULTS = {"frequency": 1000, "resonance": 5, "filterType": 0, "lfoRate": 1, "lfoDepth": 50, "lfoWaveform": 0, "mix": 100,
            "tempoSync": 0, "noteValue": 2}
INTERVAL = 32


def lfo(wave, p):
    p -= math.floor(p)
    return [math.sin(2 * math.pi * p), 4 * p - 1 if p < 0.5 else 3 - 4 * p, 1.0 if p < 0.5 else -1.0, 2 * p - 1][wave] if wave <= 3 else 0.0


def design(p, v, rate):
    cutoff = min(max(p["frequency"] * 2 ** (2 * p["lfoDepth"] / 100 * v), 20), 20000, 0.49 * rate)
    kind = int(round(p["filterType"]))
    if kind == 2:
        q = p["resonance"]
        n = 1 / math.tan(math.pi * cutoff / rate)
        c = 1 / (1 + n / q + n * n)
        return [c * n / q, 0, -c * n / q], [1, 2 * c * (1 - n * n), c * (1 - n / q + n * n)]
    q = 10 ** (p["resonance"] / 20)
    if kind == 1:
        n = math.tan(math.pi * cutoff / rate)
        c = 1 / (1 + n / q + n * n)
        return [c, -2 * c, c], [1, 2 * c * (n * n - 1), c * (1 - n / q + n * n)]
    n = 1 / math.tan(math.pi * cutoff / rate)
    c = 1 / (1 + n / q + n * n)
    return [c, 2 * c, c], [1, 2 * c * (1 - n * n), c * (1 - n / q + n * n)]


def auto_filter(x, p, rate):
    """Coefficients designed every 32 samples from a free-running LFO; the filters keep
    their state (transposed direct form II, as a biquad runs) across the changes."""
    wave = int(round(p["lfoWaveform"]))
    y = np.zeros_like(x)
    states = [np.zeros(2) for _ in range(x.shape[0])]
    phase = 0.0
    for start in range(0, x.shape[1], INTERVAL):
        b, a = design(p, lfo(wave, phase), rate)
        phase += INTERVAL * p["lfoRate"] / rate
        phase -= math.floor(phase)
        for c in range(x.shape[0]):
            s = states[c]
            for i in range(start, min(start + INTERVAL, x.shape[1])):
                v = x[c, i]
                out = b[0] * v + s[0]
                s[0] = b[1] * v - a[1] * out + s[1]
                s[1] = b[2] * v - a[2] * out
                y[c, i] = out
    m = p["mix"] / 100
    return x * (1 - m) + y * m if m < 0.999 else y


def main():
    result = {}
    for case in json.load(open(sys.argv[1])):
        channels, rate = case["channels"], case["rate"]
        x = np.fromfile(case["input"], dtype=np.float32).astype(np.float64).reshape(channels, -1)
        y = np.fromfile(case["output"], dtype=np.float32).astype(np.float64).reshape(channels, -1)
        result[case["name"]] = float(np.max(np.abs(auto_filter(x, dict(DEFAULTS, **case["params"]), rate) - y)))
    print(json.dumps(result))


if __name__ == "__main__":
    main()
