"""The delay's and the reverb's expected output, computed in double precision from their
published behaviour, and the decay time of a reverb as a listener measures it.

Usage: delay_reverb.py cases.json
Each case names raw float32 input and output audio (channels x n, channel-major), the
sample rate and a "kind":
- "delay": the parameters of the first block ("params"), the block length ("block"), the
  tempo ("bpm") and parameter changes at block starts ("changes": [{"at", "params"}]);
  prints the largest absolute difference from the model;
- "reverb": the parameters (fixed for the whole render); the largest absolute difference;
- "t30": the decay time in seconds of the output's left channel, from the Schroeder
  integral between -5 and -35 dB, extrapolated to 60 dB.
"""
import json
import math
import sys

import numpy as np
from scipy.signal import lfilter

NOTE_BEATS = [0.25, 0.5, 1.0, 2.0, 4.0, 0.375, 0.75, 1.5, 3.0, 1 / 6, 1 / 3, 2 / 3, 4 / 3, 0.125, 8.0, 16.0]


def on(value):
    return value >= 0.5


def note_index(value):
    return min(max(int(round(value)), 0), 15)


# ---------------------------------------------------------------------------- delay
DELAY_DEFAULTS = {"tempoSync": 0, "delayTimeLeft": 250, "delayTimeRight": 375, "noteValueLeft": 2, "noteValueRight": 2,
                  "sync": 0, "feedback": 30, "filterFreq": 8000, "mix": 30, "channelMode": 0}


class Svf:
    """The low-pass output of a state-variable filter in topology-preserving form."""

    def __init__(self):
        self.s1 = self.s2 = 0.0
        self.g = self.h = 0.0
        self.r2 = math.sqrt(2.0)

    def set(self, cutoff, rate):
        self.g = math.tan(math.pi * cutoff / rate)
        self.h = 1.0 / (1.0 + self.r2 * self.g + self.g * self.g)

    def low_pass(self, x):
        g = self.g
        hp = self.h * (x - (g + self.r2) * self.s1 - self.s2)
        bp = g * hp + self.s1
        self.s1 = g * hp + bp
        lp = g * bp + self.s2
        self.s2 = g * bp + lp
        return lp


class Fade:
    """A read time that crossfades from the old tap to a new one over 50 ms."""

    def __init__(self):
        self.current = self.target = 0.0
        self.pending = -1.0
        self.countdown = 0
        self.ramp = 1

    def snap(self, t, rate):
        self.current = self.target = t
        self.pending = -1.0
        self.countdown = 0
        self.ramp = max(1, int(round(rate * 0.05)))

    def request(self, t):
        if self.countdown > 0:
            self.pending = t
        elif t != self.current:
            self.target, self.countdown = t, self.ramp

    def read(self, line, maximum):
        """`line` holds what was written, oldest first; a line that is not written (the
        right one in mono) keeps its place and resumes where it stopped."""
        n = len(line)

        def tap(d):
            d = min(d, maximum)
            k = int(math.floor(d))
            f = d - k
            a = line[n - k] if n - k >= 0 else 0.0
            b = line[n - k - 1] if n - k - 1 >= 0 else 0.0
            return a + f * (b - a)

        if self.countdown == 0:
            return tap(self.current)
        w = (self.ramp - self.countdown + 1) / self.ramp
        return tap(self.target) * w + tap(self.current) * (1 - w)

    def advance(self):
        if self.countdown == 0:
            return
        self.countdown -= 1
        if self.countdown == 0:
            self.current = self.target
            if self.pending >= 0:
                waiting, self.pending = self.pending, -1.0
                if waiting != self.current:
                    self.target, self.countdown = waiting, self.ramp


def delay_model(x, case):
    rate, block, bpm = case["rate"], case["block"], case.get("bpm", 120.0)
    params = dict(DELAY_DEFAULTS, **case["params"])
    changes = {c["at"]: c["params"] for c in case.get("changes", [])}
    channels, n = x.shape
    maximum = math.ceil(rate * 5)
    lines = [[], []]
    filters = [Svf(), Svf()]
    fades = [Fade(), Fade()]
    y = np.zeros_like(x)
    first = True
    for start in range(0, n, block):
        params.update(changes.get(start, {}))
        linked = on(params["sync"])
        fb, mix = params["feedback"] / 100, params["mix"] / 100
        left_ms = params["delayTimeLeft"]
        right_ms = left_ms if linked else params["delayTimeRight"]
        if on(params["tempoSync"]):
            left = note_index(params["noteValueLeft"])
            right = left if linked else note_index(params["noteValueRight"])
            left_ms, right_ms = NOTE_BEATS[left] * 60000 / bpm, NOTE_BEATS[right] * 60000 / bpm
        targets = [float(np.float32(min(ms, 5000) / 1000 * rate)) for ms in (left_ms, right_ms)]
        cutoff = min(max(params["filterFreq"], 20), 20000, 0.49 * rate)
        for f in filters:
            f.set(cutoff, rate)
        for fade, t in zip(fades, targets):
            if first:
                fade.snap(t, rate)
            else:
                fade.request(t)
        first = False
        mono = params["channelMode"] >= 0.5
        for i in range(start, min(start + block, n)):
            in_l = x[0, i]
            in_r = x[1, i] if channels > 1 else in_l
            if mono:
                w = fades[0].read(lines[0], maximum)
                fades[0].advance()
                fades[1].advance()
                lines[0].append((in_l + in_r) * 0.5 + filters[0].low_pass(fb * w))
                y[0, i] = in_l * (1 - mix) + w * mix
                if channels > 1:
                    y[1, i] = in_r * (1 - mix) + w * mix
                continue
            w_l = fades[0].read(lines[0], maximum)
            w_r = fades[1].read(lines[1], maximum)
            fades[0].advance()
            fades[1].advance()
            lines[0].append(in_l + filters[0].low_pass(fb * w_l))
            lines[1].append(in_r + filters[1].low_pass(fb * w_r))
            y[0, i] = in_l * (1 - mix) + w_l * mix
            if channels > 1:
                y[1, i] = in_r * (1 - mix) + w_r * mix
    return y


# ---------------------------------------------------------------------------- reverb
REVERB_DEFAULTS = {"size": 50, "decay": 2, "damping": 50, "predelay": 20, "mix": 30, "tailLowCut": 20, "tailHighCut": 20000}
COMBS = [1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617]
ALL_PASSES = [556, 441, 341, 225]
SPREAD = 23


def fractional_delay(x, d):
    k = int(math.floor(d))
    f = d - k
    shifted = np.concatenate([np.zeros(k), x])[: x.size]
    later = np.concatenate([np.zeros(k + 1), x])[: x.size]
    return shifted + f * (later - shifted)


def butterworth(kind, hz, rate):
    if kind == "high":
        n = math.tan(math.pi * hz / rate)
        c = 1 / (1 + math.sqrt(2) * n + n * n)
        return [c, -2 * c, c], [1, 2 * c * (n * n - 1), c * (1 - math.sqrt(2) * n + n * n)]
    n = 1 / math.tan(math.pi * hz / rate)
    c = 1 / (1 + math.sqrt(2) * n + n * n)
    return [c, 2 * c, c], [1, 2 * c * (1 - n * n), c * (1 - math.sqrt(2) * n + n * n)]


def reverb_model(x, case):
    rate = case["rate"]
    p = dict(REVERB_DEFAULTS, **case["params"])
    channels = x.shape[0]
    scale = 0.5 + min(p["size"], 100) / 100
    rt = max(p["decay"], 0.01) * rate
    damp = p["damping"] / 100 * 0.4
    pre = float(np.float32(p["predelay"] / 1000 * rate))
    delayed = np.array([fractional_delay(x[c], pre) for c in range(channels)])
    comb_in = delayed.sum(axis=0) * 0.015
    wet = np.zeros_like(x)
    for side in range(channels):
        spread = SPREAD * side
        total = np.zeros(x.shape[1])
        for base in COMBS:
            length = max(1, math.floor((base + spread) * rate * scale / 44100))
            fb = 10 ** (-3 * length / rt)
            b = np.zeros(length + 2)
            b[length], b[length + 1] = 1, -damp
            a = np.zeros(length + 1)
            a[0] = 1
            a[1] -= damp
            a[length] -= fb * (1 - damp)
            total += lfilter(b, a, comb_in)
        for base in ALL_PASSES:
            m = max(1, (base + spread) * int(rate) // 44100)
            b = np.zeros(m + 1)
            b[0], b[m] = -1, 1.5
            a = np.zeros(m + 1)
            a[0], a[m] = 1, -0.5
            total = lfilter(b, a, total)
        total *= 3
        if p["tailLowCut"] > 20:
            total = lfilter(*butterworth("high", min(p["tailLowCut"], 0.49 * rate), rate), total)
        if p["tailHighCut"] < 20000:
            total = lfilter(*butterworth("low", min(p["tailHighCut"], 0.49 * rate), rate), total)
        wet[side] = total
    mix = p["mix"] / 100
    return x * (1 - mix) + wet * mix


def t30(ir, rate):
    energy = np.cumsum((ir.astype(np.float64) ** 2)[::-1])[::-1]
    edc = 10 * np.log10(energy / energy[0] + 1e-300)
    upper = np.argmax(edc <= -5)
    lower = np.argmax(edc <= -35)
    t = np.arange(upper, lower) / rate
    slope, _ = np.polyfit(t, edc[upper:lower], 1)
    return -60 / slope


def main():
    result = {}
    for case in json.load(open(sys.argv[1])):
        channels = case["channels"]
        x = np.fromfile(case["input"], dtype=np.float32).astype(np.float64).reshape(channels, -1)
        y = np.fromfile(case["output"], dtype=np.float32).astype(np.float64).reshape(channels, -1)
        if case["kind"] == "t30":
            result[case["name"]] = t30(y[0], case["rate"])
        else:
            model = delay_model(x, case) if case["kind"] == "delay" else reverb_model(x, case)
            result[case["name"]] = float(np.max(np.abs(model - y)))
    print(json.dumps(result))


if __name__ == "__main__":
    main()
