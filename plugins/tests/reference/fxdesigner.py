"""Models of the FX Designer's module kinds, computed independently in double precision.

Usage: fxdesigner.py cases.json
Each case gives raw float32 "input" and "output" files ("channels" channels one after the
other), the "rate", the module "kind", its "params", the "block" length the plug-in was run
with and, for the sample models, parameter "changes" made at block starts ([{"at": sample,
"params": {...}}]). Prints one JSON object:
- for the sample models ("gain", "pan", "limiter", "gate", "transientShaper", "saturator",
  "compressor", "flanger"): the largest absolute difference between the model and the
  output, under the case's name; the flanger also reports "<name> shortest ms" and
  "<name> longest ms", the range its model sweeps;
- for "filter" and "eq" (the output is the impulse response): the largest difference in dB
  between the response and scipy's freqz of the cookbook biquads (their normalised
  coefficients held in single precision, as the filters hold them), over 200 log-spaced
  frequencies from 20 Hz (or the case's "fromHz") to 20 kHz where the expected magnitude
  is above -30 dB.
"""
import json
import math
import sys

import numpy as np
from scipy.signal import freqz

RAMP = 0.02


def read(path, channels):
    data = np.fromfile(path, dtype=np.float32).astype(np.float64)
    return data.reshape(channels, -1)


def db_gain(db):
    return 0.0 if db <= -100 else 10 ** (db / 20)


def params_at(case, start):
    """The parameters in force from the block starting at `start`."""
    p = dict(case["params"])
    for change in case.get("changes", []):
        if change["at"] <= start:
            p.update(change["params"])
    return p


F = np.float32


class Ramp:
    """A linear ramp over floor(rate x seconds) steps, as the modules smooth, stepping in
    single precision as they do."""

    def __init__(self, rate, value, seconds=RAMP):
        self.steps = int(math.floor(rate * seconds))
        self.current = self.target = F(value)
        self.left = 0
        self.step = F(0)

    def set(self, value):
        value = F(value)
        if value == self.target:
            return
        if self.steps <= 0:
            self.current = self.target = value
            return
        self.target = value
        self.left = self.steps
        self.step = F((value - self.current) / F(self.steps))

    def next(self):
        if self.left <= 0:
            return float(self.target)
        self.left -= 1
        self.current = self.target if self.left == 0 else F(self.current + self.step)
        return float(self.current)


def blocks(case, n):
    b = case["block"]
    return [(s, min(s + b, n)) for s in range(0, n, b)]


def gain(case, x):
    rate = case["rate"]
    p0 = params_at(case, 0)
    g = Ramp(rate, db_gain(p0["gainDb"]))
    m = Ramp(rate, p0["mix"])
    y = np.zeros_like(x)
    for s, e in blocks(case, x.shape[1]):
        p = params_at(case, s)
        g.set(db_gain(p["gainDb"]))
        m.set(p["mix"])
        for i in range(s, e):
            gi, mi = g.next(), m.next()
            y[:, i] = x[:, i] * (1 - mi) + x[:, i] * gi * mi
    return y


def pan(case, x):
    def gains(p):
        a = (p + 1) * math.pi / 4
        return float(F(math.cos(a))), float(F(math.sin(a)))

    applied = case["params"]["pan"]
    left, right = gains(applied)
    y = x.copy()
    for s, e in blocks(case, x.shape[1]):
        p = params_at(case, s)["pan"]
        n = e - s
        if p == applied:
            y[0, s:e] *= left
            y[1, s:e] *= right
            continue
        nl, nr = gains(p)
        for channel, start, end in ((0, left, nl), (1, right, nr)):
            g, step = F(start), F((F(end) - F(start)) / F(n))
            for i in range(s, e):
                y[channel, i] *= g
                g = F(g + step)
        left, right, applied = nl, nr, p
    return y


def limiter(case, x):
    rate, p = case["rate"], case["params"]
    c = 10 ** (p["thresholdDb"] / 20)
    r = math.exp(-6283.1855 / (p["releaseMs"] * rate))
    e = 0.0
    y = x.copy()
    for i in range(x.shape[1]):
        peak = np.max(np.abs(x[:, i]))
        e = peak if e < peak else peak + (e - peak) * r
        g = c / e if e > c else 1.0
        y[:, i] = np.clip(x[:, i] * g, -c, c)
    return y


def gate(case, x):
    rate, p = case["rate"], case["params"]
    t = 10 ** (p["thresholdDb"] / 20)
    f = 10 ** (p["rangeDb"] / 20)

    def coefficient(ms):
        samples = rate * ms / 1000
        return math.exp(-1 / samples) if samples > 1 else 0.36787945

    ca, cr = F(coefficient(p["attackMs"])), F(coefficient(p["releaseMs"]))
    t, f = F(t), F(f)
    hold_samples = p["holdMs"] / 1000 * rate
    g, hold = F(0), 0.0
    y = x.copy()
    for i in range(x.shape[1]):
        peak = np.max(np.abs(x[:, i]))
        if peak >= t:
            hold, target = hold_samples, 1.0
        else:
            if hold > 0:
                hold -= 1
            target = 1.0 if hold > 0 else f
        k = ca if g < target else cr
        g = F(g + F(F(1) - k) * F(F(target) - g))
        y[:, i] = x[:, i] * float(g)
    return y


def transient_shaper(case, x):
    rate, p = case["rate"], case["params"]
    kf = F(math.exp(-1 / (0.003 * rate)))
    ks = F(math.exp(-1 / (0.08 * rate)))
    fast = slow = F(0)
    a, s, m = p["attack"], p["sustain"], p["mix"]
    y = x.copy()
    for i in range(x.shape[1]):
        peak = np.max(np.abs(x[:, i]))
        fast = F(fast + F(F(peak) - fast) * F(F(1) - kf))
        slow = F(slow + F(F(peak) - slow) * F(F(1) - ks))
        g = min(max(min(max(fast - slow, -1), 1) * a + 1 + (slow - fast) * s, 0.25), 4)
        y[:, i] = x[:, i] * (1 - m) + x[:, i] * g * m
    return y


def biquad(b, a, x):
    """Direct form II transposed, per channel, normalised by a[0]."""
    b = np.asarray(b, dtype=np.float64) / a[0]
    a = np.asarray(a, dtype=np.float64) / a[0]
    y = np.zeros_like(x)
    for c in range(x.shape[0]):
        s1 = s2 = 0.0
        for i, v in enumerate(x[c]):
            out = b[0] * v + s1
            s1 = b[1] * v - a[1] * out + s2
            s2 = b[2] * v - a[2] * out
            y[c, i] = out
    return y


def cookbook(kind, rate, f, q, gain_db=0.0):
    w = 2 * math.pi * f / rate
    cw, sw = math.cos(w), math.sin(w)
    alpha = sw / (2 * q)
    a_gain = 10 ** (gain_db / 40)
    if kind == "lowPass":
        return [(1 - cw) / 2, 1 - cw, (1 - cw) / 2], [1 + alpha, -2 * cw, 1 - alpha]
    if kind == "highPass":
        return [(1 + cw) / 2, -(1 + cw), (1 + cw) / 2], [1 + alpha, -2 * cw, 1 - alpha]
    if kind == "bandPass":
        return [alpha, 0.0, -alpha], [1 + alpha, -2 * cw, 1 - alpha]
    if kind == "peak":
        return [1 + alpha * a_gain, -2 * cw, 1 - alpha * a_gain], [1 + alpha / a_gain, -2 * cw, 1 - alpha / a_gain]
    beta = sw * math.sqrt(a_gain) / q
    if kind == "lowShelf":
        return ([a_gain * ((a_gain + 1) - (a_gain - 1) * cw + beta), 2 * a_gain * ((a_gain - 1) - (a_gain + 1) * cw),
                 a_gain * ((a_gain + 1) - (a_gain - 1) * cw - beta)],
                [(a_gain + 1) + (a_gain - 1) * cw + beta, -2 * ((a_gain - 1) + (a_gain + 1) * cw),
                 (a_gain + 1) + (a_gain - 1) * cw - beta])
    return ([a_gain * ((a_gain + 1) + (a_gain - 1) * cw + beta), -2 * a_gain * ((a_gain - 1) + (a_gain + 1) * cw),
             a_gain * ((a_gain + 1) + (a_gain - 1) * cw - beta)],
            [(a_gain + 1) - (a_gain - 1) * cw + beta, 2 * ((a_gain - 1) - (a_gain + 1) * cw),
             (a_gain + 1) - (a_gain - 1) * cw - beta])


def saturator(case, x):
    rate, p = case["rate"], case["params"]
    d = db_gain(p["driveDb"])
    wet = np.tanh(x * d)
    wet = biquad(*cookbook("lowPass", rate, p["toneHz"], 1 / math.sqrt(2)), wet)
    return x * (1 - p["mix"]) + wet * p["mix"]


def compressor(case, x):
    rate, p = case["rate"], case["params"]
    threshold = 10 ** (p["thresholdDb"] / 20)
    factor = -2 * math.pi * 1000 / rate
    attack = math.exp(factor / p["attackMs"])
    release = math.exp(factor / p["releaseMs"])
    makeup = db_gain(p["makeupGainDb"])
    y = x.copy()
    for c in range(x.shape[0]):
        env = 0.0
        for i, v in enumerate(x[c]):
            level = abs(v)
            k = attack if level > env else release
            env = level + k * (env - level)
            g = 1.0 if env < threshold else (env / threshold) ** (1 / p["ratio"] - 1)
            y[c, i] = v * g * makeup
    return y


def flanger(case, x, report):
    """The flanger running free: delay (w + lfo w) x 14.285714 + 1 ms, w = depth / 2, with
    feedback, through a linear dry/wet blend."""
    rate, p = case["rate"], case["params"]
    n = x.shape[1]
    phase, lfo = 0.0, np.zeros(n)
    for i in range(n):
        lfo[i] = math.sin(phase - math.pi)
        phase += 2 * math.pi * p["rateHz"] / rate
        if phase >= 2 * math.pi:
            phase -= 2 * math.pi
    # The delay in samples as the module computes it, in single precision.
    w = F(p["depth"] * 0.5)
    lfo32 = lfo.astype(F)
    ms = np.maximum((w + lfo32 * w) * F(14.285714) + F(1), F(1))
    report[case["name"] + " shortest ms"] = float(ms.min())
    report[case["name"] + " longest ms"] = float(ms.max())
    delay = (ms * F(rate) / F(1000)).astype(np.float64)
    y = np.zeros_like(x)
    for c in range(x.shape[0]):
        line = np.zeros(n)
        last = 0.0
        for i in range(n):
            line[i] = x[c, i] - last
            whole = int(math.floor(delay[i]))
            frac = float(F(delay[i] - whole))
            a = line[i - whole] if i - whole >= 0 else 0.0
            b = line[i - whole - 1] if i - whole - 1 >= 0 else 0.0
            out = a + frac * (b - a)
            y[c, i] = out
            last = out * p["feedback"]
    return x * (1 - p["mix"]) + y * p["mix"]


def response_error(case, h):
    rate, p = case["rate"], case["params"]
    if case["kind"] == "filter":
        mode = int(math.floor(p["mode"] + 0.5))
        kind = {1: "highPass", 2: "bandPass"}.get(mode, "lowPass")
        stages = [cookbook(kind, rate, p["frequencyHz"], p["q"])]
    else:
        stages = [cookbook("highPass", rate, p["lowCutHz"], 1 / math.sqrt(2)),
                  cookbook("lowShelf", rate, p["lowFreqHz"], 0.707, p["lowGainDb"]),
                  cookbook("peak", rate, p["midFreqHz"], p["midQ"], p["midGainDb"]),
                  cookbook("highShelf", rate, p["highFreqHz"], 0.707, p["highGainDb"])]
    freqs = np.geomspace(case.get("fromHz", 20), 20000, 200)
    expected = np.ones(len(freqs), dtype=complex)
    for b, a in stages:
        b = np.float32(np.asarray(b) / a[0]).astype(np.float64)
        a = np.float32(np.asarray(a) / a[0]).astype(np.float64)
        _, resp = freqz(b, a, worN=freqs, fs=rate)
        expected *= resp
    _, measured = freqz(h, [1.0], worN=freqs, fs=rate)
    expected_db = 20 * np.log10(np.abs(expected))
    measured_db = 20 * np.log10(np.maximum(np.abs(measured), 1e-20))
    used = expected_db > -30
    return float(np.max(np.abs(expected_db[used] - measured_db[used])))


MODELS = {"gain": gain, "pan": pan, "limiter": limiter, "gate": gate, "transientShaper": transient_shaper,
          "saturator": saturator, "compressor": compressor}


def main():
    with open(sys.argv[1]) as f:
        cases = json.load(f)
    report = {}
    for case in cases:
        x = read(case["input"], case["channels"])
        y = read(case["output"], case["channels"])
        kind = case["kind"]
        if kind in ("filter", "eq"):
            report[case["name"]] = response_error(case, y[0])
            continue
        expected = flanger(case, x, report) if kind == "flanger" else MODELS[kind](case, x)
        report[case["name"]] = float(np.max(np.abs(expected - y)))
    print(json.dumps(report))


if __name__ == "__main__":
    main()
