"""Expected outputs of the dynamics effects, computed independently in double precision.

Usage: dynamics.py cases.json
Each case names the effect ("compressor", "limiter", "gate", "expander", or
"deEsserListen", the de-esser's detector band), a raw float32
input and the plug-in's output (channels x n, channel-major), the channel count, the
sample rate and the parameters. Prints {"name": largest absolute difference} as JSON.
"""
import json
import sys

import numpy as np
from scipy.signal import lfilter


def db_to_gain(db):
    return 10 ** (db / 20) if db > -100 else 0.0


def ballistics(ms, rate):
    return 0.0 if ms < 0.001 else np.exp(-2 * np.pi * 1000 / (ms * rate))


def compressor(x, p, rate):
    threshold, ratio, knee = p.get("threshold", -24.0), p.get("ratio", 4.0), p.get("knee", 6.0)
    t_eff = threshold + 0.05 * knee
    r_eff = max(1.0, ratio + (ratio - 1) * (knee / -40) * 0.35)
    t = 10 ** (t_eff / 20)
    att, rel = ballistics(p.get("attack", 10.0), rate), ballistics(p.get("release", 100.0), rate)
    makeup = db_to_gain(p.get("makeupGain", 0.0))
    wet = p.get("mix", 100.0) / 100
    y = np.empty_like(x)
    for c in range(x.shape[0]):
        env = 0.0
        for i, s in enumerate(x[c]):
            a = abs(s)
            env = a + (att if a > env else rel) * (env - a)
            g = 1.0 if env < t else (env / t) ** (1 / r_eff - 1)
            y[c, i] = s * g
    y *= makeup
    return y if wet >= 0.999 else x * (1 - wet) + y * wet


def limiter(x, p, rate):
    x = x * db_to_gain(p.get("inputGain", 0.0))
    c = db_to_gain(p.get("ceiling", -0.3))
    rel_ms = p.get("release", 50.0)
    r = 0.0 if rel_ms < 0.001 else np.exp(-2 * np.pi * 1000 / (rel_ms * rate))
    y = np.empty_like(x)
    env = 0.0
    for i in range(x.shape[1]):
        level = np.max(np.abs(x[:, i]))
        env = level if env < level else level + r * (env - level)
        g = c / env if env > c else 1.0
        y[:, i] = np.clip(x[:, i] * g, -c, c)
    return y


def gate(x, p, rate):
    thr, floor = db_to_gain(p.get("threshold", -40.0)), db_to_gain(p.get("range", -80.0))
    att = np.exp(-1 / max(p.get("attack", 0.5) * 1e-3 * rate, 1e-5))
    rel = np.exp(-1 / max(p.get("release", 100.0) * 1e-3 * rate, 1e-5))
    hold = p.get("hold", 50.0) * 1e-3 * rate
    gain, left, open_ = 0.0, 0.0, False
    y = np.empty_like(x)
    for i in range(x.shape[1]):
        level = np.max(np.abs(x[:, i]))
        if thr < level:
            open_, left = True, hold
        elif left > 0:
            left -= 1
        else:
            open_ = False
        target = 1.0 if open_ else floor
        gain += (target - gain) * (1 - (att if gain < target else rel))
        y[:, i] = x[:, i] * gain
    return y


def expander(x, p, rate):
    thr, ratio = db_to_gain(p.get("threshold", -40.0)), p.get("ratio", 2.0)
    att, rel = p.get("attack", 5.0) * 1e-3 * rate, p.get("release", 100.0) * 1e-3 * rate
    range_gain, wet = db_to_gain(p.get("range", -40.0)), p.get("mix", 100.0) / 100
    env = 0.0
    y = np.empty_like(x)
    for i in range(x.shape[1]):
        level = np.max(np.abs(x[:, i]))
        env += (level - env) * (1 - np.exp(-1 / (att if level > env else rel)))
        g = 1.0
        if thr > 0 and env < thr:
            below = max(20 * np.log10(env / thr), -100) if env > 0 else -100
            g = max(range_gain, db_to_gain(ratio * below - below))
        y[:, i] = x[:, i] * (1 - wet) + g * x[:, i] * wet
    return y


def de_esser_listen(x, p, rate):
    f, w = p.get("frequency", 6000.0), max(p.get("range", 2000.0), 100.0)
    q = min(max(f / w, 0.2), 20.0)
    n = 1 / np.tan(np.pi * min(f, 0.49 * rate) / rate)
    c1 = 1 / (1 + n / q + n * n)
    b = [c1 * n / q, 0.0, -c1 * n / q]
    a = [1.0, 2 * c1 * (1 - n * n), c1 * (1 - n / q + n * n)]
    return lfilter(b, a, x, axis=1)


EFFECTS = {"compressor": compressor, "limiter": limiter, "gate": gate, "expander": expander, "deEsserListen": de_esser_listen}


def main():
    result = {}
    for case in json.load(open(sys.argv[1])):
        channels = case.get("channels", 2)
        x = np.fromfile(case["input"], dtype=np.float32).astype(np.float64).reshape(channels, -1)
        y = np.fromfile(case["output"], dtype=np.float32).astype(np.float64).reshape(channels, -1)
        expected = EFFECTS[case["effect"]](x, case["params"], case["rate"])
        result[case["name"]] = float(np.max(np.abs(expected - y)))
    print(json.dumps(result))


if __name__ == "__main__":
    main()
