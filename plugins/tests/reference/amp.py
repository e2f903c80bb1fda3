"""The guitar and bass amps computed in double precision from their published behaviour.

Usage: amp.py cases.json
Each case names raw float32 input and output audio (channels x n, channel-major), the
"kind" ("guitar" or "bass"), the sample rate, the plug-in's block length ("block"), the
parameters ("params") and changes made at block starts ("changes": [{"at", "params"}]).
By "check":
- "model" (rates of 176.4 kHz and above, where the shaper runs at the base rate): prints
  the largest absolute difference between the output and the model;
- "response": the output is the amp's answer to an impulse of "level" with the gate off
  and a drive low enough to stay linear; prints the largest deviation in dB, between 20 Hz
  and 16 kHz (0.4 x rate below 40 kHz) wherever the response lies within 40 dB of its
  peak, of its magnitude from the designed filters' (the guitar's tone stack at the
  oversampled rate "factor" x rate).
"""
import json
import math
import sys

import numpy as np
from scipy.signal import freqz, lfilter

F32 = np.float32

GUITAR_DEFAULTS = {"ampModel": 1, "inputGain": 0, "gain": 50, "bass": 50, "mid": 50, "treble": 50, "presence": 50,
                   "master": 50, "mix": 100, "cabType": 2, "gateEnabled": 1, "gateThreshold": -50}
BASS_DEFAULTS = dict(GUITAR_DEFAULTS, gain=40, cabType=1)

# gainMinDb, gainMaxDb, curve, bias, preFilter, toneStack, levelDb
MODELS = {
    "guitar": [(0, 24, 0, 0, 0, 0, -1.9), (6, 36, 1, 0.25, 1, 1, -9.1), (12, 48, 1, 0.15, 2, 1, -10.3), (18, 54, 2, 0, 3, 1, -10.2)],
    "bass": [(0, 18, 0, 0, 0, 0, -4.9), (6, 30, 1, 0.2, 0, 0, -11.4), (12, 42, 2, 0, 4, 0, -16.0), (0, 12, 3, 0, 0, 0, -3.2)],
}
# None for a direct cabinet, else hpHz, hpQ, peakHz, peakDb, peakQ, lpHz
CABS = {
    "guitar": [(100, 0.71, 2500, 4, 1.5, 6000), (80, 1.0, 2000, 3, 1.5, 5500), (60, 1.4, 1800, 2, 1.5, 5000), None],
    "bass": [(35, 1.2, 600, 2, 1.2, 4000), (45, 1.0, 900, 3, 1.2, 5000), (30, 1.1, 700, 2.5, 1.2, 4500), None],
}
TONE_PARTS = [(250e-12, 20e-9, 20e-9, 250e3, 1e6, 25e3, 56e3), (470e-12, 22e-9, 22e-9, 220e3, 1e6, 22e3, 33e3)]
PASS = ([1.0, 0.0, 0.0], [1.0, 0.0, 0.0])


# --- filter designs (w = 2 pi f / rate) ------------------------------------------------
def first_order_high_pass(f, rate):
    k = math.tan(math.pi * f / rate)
    return [1 / (1 + k), -1 / (1 + k), 0.0], [1.0, (k - 1) / (k + 1), 0.0]


def high_pass(f, q, rate):
    w = 2 * math.pi * f / rate
    c, alpha = math.cos(w), math.sin(w) / (2 * q)
    return [(1 + c) / 2, -(1 + c), (1 + c) / 2], [1 + alpha, -2 * c, 1 - alpha]


def low_pass(f, q, rate):
    w = 2 * math.pi * f / rate
    c, alpha = math.cos(w), math.sin(w) / (2 * q)
    return [(1 - c) / 2, 1 - c, (1 - c) / 2], [1 + alpha, -2 * c, 1 - alpha]


def peak(f, db, q, rate):
    w = 2 * math.pi * f / rate
    c, alpha, a = math.cos(w), math.sin(w) / (2 * q), 10 ** (db / 40)
    return [1 + alpha * a, -2 * c, 1 - alpha * a], [1 + alpha / a, -2 * c, 1 - alpha / a]


def shelf(f, db, rate, high):
    w = 2 * math.pi * f / rate
    c, a = math.cos(w), 10 ** (db / 40)
    r = 2 * math.sqrt(a) * math.sin(w) / 2 * math.sqrt(2)
    if high:
        return ([a * ((a + 1) + (a - 1) * c + r), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - r)],
                [(a + 1) - (a - 1) * c + r, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - r])
    return ([a * ((a + 1) - (a - 1) * c + r), 2 * a * ((a - 1) - (a + 1) * c), a * ((a + 1) - (a - 1) * c - r)],
            [(a + 1) + (a - 1) * c + r, -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - r])


def normalised(ba):
    b, a = ba
    return [v / a[0] for v in b], [v / a[0] for v in a]


def tone_stack(bass, mid, treble, parts, inner_rate):
    """The passive tone stack's analogue transfer function, discretised bilinearly at
    inner_rate without prewarping."""
    c1, c2, c3, r1, r2, r3, r4 = parts
    l, m, t = (81 ** (bass / 100) - 1) / 80, mid / 100, treble / 100
    b1 = t * c1 * r1 + m * c3 * r3 + l * (c1 * r2 + c2 * r2) + (c1 * r3 + c2 * r3)
    b2 = (t * (c1 * c2 * r1 * r4 + c1 * c3 * r1 * r4) - m * m * (c1 * c3 * r3 ** 2 + c2 * c3 * r3 ** 2)
          + m * (c1 * c3 * r1 * r3 + c1 * c3 * r3 ** 2 + c2 * c3 * r3 ** 2) + l * (c1 * c2 * r1 * r2 + c1 * c2 * r2 * r4 + c1 * c3 * r2 * r4)
          + l * m * (c1 * c3 * r2 * r3 + c2 * c3 * r2 * r3) + (c1 * c2 * r1 * r3 + c1 * c2 * r3 * r4 + c1 * c3 * r3 * r4))
    c = c1 * c2 * c3
    b3 = (l * m * (c * r1 * r2 * r3 + c * r2 * r3 * r4) - m * m * (c * r1 * r3 ** 2 + c * r3 ** 2 * r4)
          + m * (c * r1 * r3 ** 2 + c * r3 ** 2 * r4) + t * c * r1 * r3 * r4 - t * m * c * r1 * r3 * r4 + t * l * c * r1 * r2 * r4)
    a1 = (c1 * r1 + c1 * r3 + c2 * r3 + c2 * r4 + c3 * r4) + m * c3 * r3 + l * (c1 * r2 + c2 * r2)
    a2 = (m * (c1 * c3 * r1 * r3 - c2 * c3 * r3 * r4 + c1 * c3 * r3 ** 2 + c2 * c3 * r3 ** 2) + l * m * (c1 * c3 * r2 * r3 + c2 * c3 * r2 * r3)
          - m * m * (c1 * c3 * r3 ** 2 + c2 * c3 * r3 ** 2) + l * (c1 * c2 * r2 * r4 + c1 * c2 * r1 * r2 + c1 * c3 * r2 * r4 + c2 * c3 * r2 * r4)
          + (c1 * c2 * r1 * r4 + c1 * c3 * r1 * r4 + c1 * c2 * r3 * r4 + c1 * c2 * r1 * r3 + c1 * c3 * r3 * r4 + c2 * c3 * r3 * r4))
    a3 = (l * m * (c * r1 * r2 * r3 + c * r2 * r3 * r4) - m * m * (c * r1 * r3 ** 2 + c * r3 ** 2 * r4)
          + m * (c * r3 ** 2 * r4 + c * r1 * r3 ** 2 - c * r1 * r3 * r4) + l * c * r1 * r2 * r4 + c * r1 * r3 * r4)
    # s -> k (1 - z^-1) / (1 + z^-1), k = 2 inner_rate, written out for a cubic.
    k = 2 * inner_rate
    terms = lambda p0, p1, p2, p3: [p0 + p1 * k + p2 * k ** 2 + p3 * k ** 3, 3 * p0 + p1 * k - p2 * k ** 2 - 3 * p3 * k ** 3,
                                    3 * p0 - p1 * k - p2 * k ** 2 + 3 * p3 * k ** 3, p0 - p1 * k + p2 * k ** 2 - p3 * k ** 3]
    b, a = terms(0, b1, b2, b3), terms(1, a1, a2, a3)
    return [v / a[0] for v in b], [v / a[0] for v in a]


def presence_db(p):
    return -10.0 if p < 0 else 10.0 if p > 100 else (p - 50) * 0.2


def master_db(master):
    return -160.0 if master <= 0 else 40 * math.log10(min(master, 100) / 50)


def shape(x, curve, bias):
    if curve == 1:
        t = math.tanh(bias)
        return (np.tanh(x + bias) - t) / (1 - t * t)
    if curve == 2:
        return x / (x ** 4 + 1) ** 0.25
    if curve == 3:
        soft = np.sign(x) * (0.7 + 0.3 * np.tanh((np.abs(x) - 0.7) / 0.3))
        return np.where(np.abs(x) <= 0.7, x, soft)
    return np.tanh(x)


class Ramp:
    def __init__(self, value):
        self.current = self.target = value
        self.step, self.remaining = 0.0, 0

    def set(self, value, length):
        if value == self.target:
            return
        if length < 1:
            self.__init__(value)
            return
        self.target, self.step, self.remaining = value, (value - self.current) / length, length

    def advance(self, k):
        if self.remaining <= 0:
            return
        if k >= self.remaining:
            self.current, self.remaining = self.target, 0
        else:
            self.current += k * self.step
            self.remaining -= k


class Filter:
    """One section per channel, its state kept across calls."""

    def __init__(self, ba=PASS):
        self.set(ba)
        self.zi = None

    def set(self, ba):
        self.b, self.a = normalised(ba)

    def clear(self):
        self.zi = None

    def run(self, x):
        if self.zi is None:
            self.zi = np.zeros((x.shape[0], len(self.a) - 1))
        y, self.zi = lfilter(self.b, self.a, x, axis=1, zi=self.zi)
        return y


class Amp:
    """Only for base rates at which no oversampling is needed (176.4 kHz and above)."""

    def __init__(self, kind, rate, p):
        assert rate >= 176400
        self.kind, self.rate = kind, rate
        self.ramp_length = int(math.floor(0.02 * rate + 0.5))
        self.fade_step = 1 / max(1, math.floor(0.005 * rate + 0.5))
        self.dc = math.exp(-10 * math.pi / rate)
        self.hold_length = int(math.floor(0.05 * rate + 0.5))
        self.attack = 1 - math.exp(-1 / (0.0005 * rate))
        self.release = 1 - math.exp(-1 / (0.1 * rate))
        self.p = dict(p)
        self.model = self.pending_model = min(max(p["ampModel"], 0), 3)
        self.cab = self.pending_cab = min(max(p["cabType"], 0), 3)
        self.fade, self.fade_state, self.count = 1.0, 0, 0
        self.ramps = {}
        self.snap_ramps(p)
        self.gate_open, self.hold = False, 0
        self.gate = 1e-4 if p["gateEnabled"] >= 0.5 else 1.0
        self.pre = [Filter(), Filter()]
        self.tone = Filter()
        self.dc_filter = Filter(([1.0, -1.0], [1.0, -self.dc]))
        self.post = [Filter() for _ in range(8)]
        self.design_model()
        self.design_cab()
        self.design_tone()

    def drive_db(self, gain):
        lo, hi = MODELS[self.kind][self.model][:2]
        return lo + (hi - lo) * min(max(gain, 0), 100) / 100

    def targets(self, p):
        return {"input": p["inputGain"], "drive": self.drive_db(p["gain"]), "master": master_db(p["master"]),
                "mix": min(max(p["mix"], 0), 100), "bass": p["bass"], "mid": p["mid"], "treble": p["treble"], "presence": p["presence"]}

    def snap_ramps(self, p):
        self.ramps = {name: Ramp(value) for name, value in self.targets(p).items()}

    def set_params(self, p):
        self.p = dict(p)
        for name, value in self.targets(p).items():
            self.ramps[name].set(value, self.ramp_length)
        m, k = min(max(p["ampModel"], 0), 3), min(max(p["cabType"], 0), 3)
        if (m, k) != (self.pending_model, self.pending_cab):
            self.pending_model, self.pending_cab = m, k
            if (m, k) != (self.model, self.cab):
                self.fade_state = 1

    def jump(self, p):
        self.p = dict(p)
        self.pending_model, self.pending_cab = min(max(p["ampModel"], 0), 3), min(max(p["cabType"], 0), 3)
        self.switch()
        self.fade_state, self.fade = 0, 1.0
        self.snap_ramps(p)
        self.design_tone()

    def switch(self):
        model_changed, cab_changed = self.model != self.pending_model, self.cab != self.pending_cab
        self.model, self.cab = self.pending_model, self.pending_cab
        if model_changed:
            self.design_model()
            for f in self.pre + [self.tone]:
                f.clear()
            self.ramps["drive"] = Ramp(self.drive_db(self.p["gain"]))
            self.design_tone()
        if cab_changed:
            self.design_cab()
            for f in self.post[4:]:
                f.clear()

    def design_model(self):
        _, _, self.curve, self.bias, pre, stack, level = MODELS[self.kind][self.model]
        r = self.rate
        self.pre_in_use = {0: [], 1: [first_order_high_pass(60, r)], 2: [first_order_high_pass(120, r), peak(900, 4, 0.7, r)],
                           3: [high_pass(150, 0.707, r), peak(800, 6, 0.7, r)], 4: [peak(800, 6, 0.7, r)]}[pre]
        for f, ba in zip(self.pre, self.pre_in_use):
            f.set(ba)
        self.trim = float(F32(10 ** (level / 20)))
        self.parts = TONE_PARTS[0 if stack == 0 else 1]

    def design_tone(self):
        r = self.ramps
        bass, mid, treble = (min(max(r[k].current, 0), 100) for k in ("bass", "mid", "treble"))
        presence = presence_db(r["presence"].current)
        if self.kind == "bass":
            self.post[0].set(shelf(80, (bass - 50) * 0.3, self.rate, False))
            self.post[1].set(peak(500, (mid - 50) * 0.3, 1, self.rate))
            self.post[2].set(shelf(3000, (treble - 50) * 0.3, self.rate, True))
            self.post[3].set(shelf(5000, presence, self.rate, True))
        else:
            self.post[3].set(shelf(4000, presence, self.rate, True))
            self.tone.set(tone_stack(bass, mid, treble, self.parts, self.rate))

    def design_cab(self):
        spec = CABS[self.kind][self.cab]
        self.direct = spec is None
        if self.direct:
            return
        hp, hq, pf, pdb, pq, lp = spec
        self.post[4].set(high_pass(hp, hq, self.rate))
        self.post[5].set(peak(pf, pdb, pq, self.rate))
        self.post[6].set(low_pass(lp, 1.0824 / 2, self.rate))
        self.post[7].set(low_pass(lp, 2.6132 / 2, self.rate))

    def sub(self, x):
        """x: channels x n (n <= 32), float32 values; returns the output as float32."""
        chans, n = x.shape
        if self.fade_state == 2:
            self.switch()
            self.fade_state = 3
        moving = False
        for name in ("bass", "mid", "treble", "presence"):
            if self.ramps[name].remaining > 0:
                self.ramps[name].advance(n)
                moving = True
        if moving:
            self.design_tone()

        threshold = self.p["gateThreshold"]
        open_level, close_level = 10 ** (threshold / 20), 10 ** ((threshold - 6) / 20)
        gate_on = self.p["gateEnabled"] >= 0.5
        pre = np.zeros((chans, n))
        drive = np.zeros(n)
        for i in range(n):
            self.ramps["input"].advance(1)
            g = 10 ** (self.ramps["input"].current / 20)
            xi = x[:, i] * g
            level = np.max(np.abs(xi))
            if gate_on:
                target = 1e-4
                if self.gate_open:
                    if level >= close_level:
                        self.hold, target = self.hold_length, 1.0
                    elif self.hold > 0 and self.hold - 1 > 0:
                        self.hold -= 1
                        target = 1.0
                    else:
                        self.hold, self.gate_open = 0, False
                elif level >= open_level:
                    self.gate_open, self.hold, target = True, self.hold_length, 1.0
                self.gate += (target - self.gate) * (self.attack if target > self.gate else self.release)
            else:
                self.gate_open, self.hold = False, 0
                self.gate += (1 - self.gate) * self.attack
                if 1 - self.gate <= 1e-7:
                    self.gate = 1.0
            pre[:, i] = xi * self.gate
            self.ramps["drive"].advance(1)
            drive[i] = 10 ** (self.ramps["drive"].current / 20)
        for f in self.pre[:len(self.pre_in_use)]:
            pre = f.run(pre)
        wet = (pre * drive).astype(F32).astype(np.float64)

        shaped = shape(wet, self.curve, self.bias) * self.trim
        if self.kind == "guitar":
            shaped = self.tone.run(shaped)
        wet = shaped.astype(F32).astype(np.float64)

        gains = np.zeros(n)
        mixes = np.zeros(n)
        for i in range(n):
            self.ramps["master"].advance(1)
            m = self.ramps["master"].current
            master = 0.0 if m <= -160 else 10 ** (m / 20)
            self.ramps["mix"].advance(1)
            if self.fade_state == 1:
                self.fade -= self.fade_step
                if self.fade <= self.fade_step / 2:
                    self.fade, self.fade_state = 0.0, 2
            elif self.fade_state == 3:
                self.fade += self.fade_step
                if self.fade >= 1 - self.fade_step / 2:
                    self.fade, self.fade_state = 1.0, 0
            gains[i] = master * self.fade
            mixes[i] = self.ramps["mix"].current / 100
        y = self.dc_filter.run(wet)
        sections = ([0, 1, 2] if self.kind == "bass" else []) + [3] + ([] if self.direct else [4, 5, 6, 7])
        for s in sections:
            y = self.post[s].run(y)
        self.count += n
        return (y * gains * mixes + x * (1 - mixes)).astype(F32)


def render(case, x):
    defaults = GUITAR_DEFAULTS if case["kind"] == "guitar" else BASS_DEFAULTS
    p = dict(defaults, **case["params"])
    snapshot = lambda q: dict(q, ampModel=int(np.rint(q["ampModel"])), cabType=int(np.rint(q["cabType"])))
    amp = Amp(case["kind"], case["rate"], snapshot(p))
    changes = {c["at"]: c["params"] for c in case.get("changes", [])}
    out = np.zeros(x.shape, dtype=F32)
    block, n = case["block"], x.shape[1]
    for start in range(0, n, block):
        p = dict(p, **changes.get(start, {}))
        (amp.jump if start == 0 else amp.set_params)(snapshot(p))
        at, end = start, min(start + block, n)
        while at < end:
            length = min(32 - amp.count % 32, end - at)
            out[:, at:at + length] = amp.sub(x[:, at:at + length])
            at += length
    return out


def response(case, y):
    """The largest deviation in dB of the measured impulse response's magnitude from the
    designed linear chain."""
    kind, rate, factor = case["kind"], case["rate"], case["factor"]
    p = dict(GUITAR_DEFAULTS if kind == "guitar" else BASS_DEFAULTS, **case["params"])
    low, high, _, _, pre, stack, level = MODELS[kind][int(p["ampModel"])]
    drive = low + (high - low) * p["gain"] / 100
    f = np.geomspace(20, min(16000, 0.4 * rate), 200)
    h = np.full(f.size, 10 ** (p["inputGain"] / 20) * 10 ** (drive / 20) * float(F32(10 ** (level / 20))) * 10 ** (master_db(p["master"]) / 20),
                dtype=complex)
    sections = {0: [], 1: [first_order_high_pass(60, rate)], 2: [first_order_high_pass(120, rate), peak(900, 4, 0.7, rate)],
                3: [high_pass(150, 0.707, rate), peak(800, 6, 0.7, rate)], 4: [peak(800, 6, 0.7, rate)]}[pre]
    sections.append(([1.0, -1.0], [1.0, -math.exp(-10 * math.pi / rate)]))
    if kind == "bass":
        sections += [shelf(80, (p["bass"] - 50) * 0.3, rate, False), peak(500, (p["mid"] - 50) * 0.3, 1, rate),
                     shelf(3000, (p["treble"] - 50) * 0.3, rate, True), shelf(5000, presence_db(p["presence"]), rate, True)]
    else:
        sections.append(shelf(4000, presence_db(p["presence"]), rate, True))
        b, a = tone_stack(p["bass"], p["mid"], p["treble"], TONE_PARTS[0 if stack == 0 else 1], factor * rate)
        h *= freqz(b, a, worN=f, fs=factor * rate)[1]
    cab = CABS[kind][int(p["cabType"])]
    if cab is not None:
        hp, hq, pf, pdb, pq, lp = cab
        sections += [high_pass(hp, hq, rate), peak(pf, pdb, pq, rate), low_pass(lp, 1.0824 / 2, rate), low_pass(lp, 2.6132 / 2, rate)]
    for ba in sections:
        b, a = normalised(ba)
        h *= freqz(b, a, worN=f, fs=rate)[1]
    # The measured response, its spectrum zero-padded to bins of at most 0.1 Hz (the whole
    # impulse response decays within the render).
    size = 1 << 21
    spectrum = np.abs(np.fft.rfft(y[0], size)) / case["level"]
    measured = np.interp(f, np.fft.rfftfreq(size, 1 / rate), spectrum)
    dev = 20 * np.log10(measured) - 20 * np.log10(np.abs(h))
    # Where the response lies within 40 dB of its peak: further down, what little the shapers
    # add of their own outweighs the designed response.
    audible = 20 * np.log10(np.abs(h)) >= 20 * np.log10(np.abs(h).max()) - 40
    return float(np.max(np.abs(dev[audible])))


def main():
    result = {}
    for case in json.load(open(sys.argv[1])):
        channels = case["channels"]
        x = np.fromfile(case["input"], dtype=F32).astype(np.float64).reshape(channels, -1)
        y = np.fromfile(case["output"], dtype=F32).astype(np.float64).reshape(channels, -1)
        if case["check"] == "model":
            result[case["name"]] = float(np.max(np.abs(render(case, x).astype(np.float64) - y)))
        else:
            result[case["name"]] = response(case, y)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
