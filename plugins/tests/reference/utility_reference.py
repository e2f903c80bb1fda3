"""The utility's expected output, computed independently in double precision.

Usage: utility_reference.py cases.json
Each case names a raw float32 input (2 x n, channel-major), the plug-in's output in the
same layout, the parameters of the first block and, optionally, a gain the plug-in was
given from sample "stepAt" on. Prints {"name": largest absolute difference} as JSON.
"""
import json
import sys

import numpy as np

RATE = 44100.0


def balance(pan):
    p = min(max(pan / 100.0, -1.0), 1.0)
    h = max(0.0, np.cos(abs(p) * np.pi / 2))
    return (h if p > 0 else 1.0), (h if p < 0 else 1.0)


def gain_curve(n, first_db, step_db, step_at):
    g = np.full(n, 10 ** (first_db / 20))
    if step_db is None:
        return g
    ramp = int(np.floor(RATE * 0.02))
    start, target = g[0], 10 ** (step_db / 20)
    k = np.arange(n - step_at)
    g[step_at:] = np.where(k + 1 >= ramp, target, start + (target - start) * (k + 1) / ramp)
    return g


def expected(case, x):
    p = case["params"]
    left, right = x[0].copy(), x[1].copy()
    g = gain_curve(left.size, p.get("gain", 0.0), case.get("stepGain"), case.get("stepAt", 0))
    left *= g * (-1 if p.get("phaseInvertL", 0) >= 0.5 else 1)
    right *= g * (-1 if p.get("phaseInvertR", 0) >= 0.5 else 1)
    bl, br = balance(p.get("pan", 0.0))
    left *= bl
    right *= br
    width = p.get("width", 100.0) / 100.0
    if p.get("mono", 0) >= 0.5:
        left = right = (left + right) / 2
    elif width != 1.0:
        mid, side = (left + right) / 2, (left - right) / 2 * width
        left, right = mid + side, mid - side
    return np.stack([left, right])


def main():
    cases = json.load(open(sys.argv[1]))
    result = {}
    for case in cases:
        x = np.fromfile(case["input"], dtype=np.float32).astype(np.float64).reshape(2, -1)
        y = np.fromfile(case["output"], dtype=np.float32).astype(np.float64).reshape(2, -1)
        result[case["name"]] = float(np.max(np.abs(expected(case, x) - y)))
    print(json.dumps(result))


main()
