"""A model of the built-in drum machine, written from its design: membrane hits sample by
sample in single precision, metal hits (oscillators, sources, layers) in double precision
with numpy and scipy, and the output stage in single precision.

Usage: drums.py cases.json. Each case names a raw float32 stereo render ("output", left
then right), the sample rate, the length, the parameters that differ from the defaults and
the note-ons ([sample, note, velocity]). Prints {case name: largest absolute difference}.
"""

import json
import math
import sys

import numpy as np
from scipy.signal import lfilter

F = np.float32
MASK = 0xFFFFFFFF


# The C library's single-precision functions, as the double result rounded to single.
def sinf(x):
    return F(math.sin(float(x)))


def cosf(x):
    return F(math.cos(float(x)))


def tanhf(x):
    return F(math.tanh(float(x)))

DEFAULTS = {
    "kickPitch": 55, "kickPitchDecay": 50, "kickDecay": 200, "kickClick": 30, "kickDrive": 0, "kickVolume": 100, "kickPan": 0,
    "snarePitch": 180, "snarePitchDecay": 30, "snareDecay": 150, "snareNoise": 60, "snareTone": 50, "snareVolume": 100, "snarePan": 0,
    "hihatCutoff": 8000, "hihatDecayClosed": 150, "hihatDecayOpen": 750, "hihatMetallic": 30, "hihatVolume": 100, "hihatPan": 0,
    "tomPitch": 0, "tomPitchDecay": 40, "tomDecay": 300, "tomClick": 20, "tomDrive": 0, "tomVolume": 100, "tomPan": 0,
    "cymbalCutoff": 5000, "cymbalDecay": 1800, "cymbalMetallic": 40, "cymbalBright": 50, "cymbalVolume": 100, "cymbalPan": 0,
    "volume": 80,
}

TOM_BASE = {41: 80.0, 43: 95.136566, 45: 120.0, 47: 146.969391, 48: 180.0, 50: 214.057281}
PIECES = {42: 0, 44: 1, 46: 2, 49: 3, 57: 4, 51: 5, 59: 6, 53: 7, 52: 8, 55: 9}
LEVELS = [3.455, 3.564, 3.493, 2.455, 2.172, 1.258, 1.234, 0.493, 2.189, 1.952]
CYMBALS = np.array([205.3, 304.4, 369.6, 522.7, 540.0, 800.0])
HIHATS = np.array([301.791, 447.468, 543.312, 768.369, 793.8, 1176.0])
START_PHASES = [0.0, 0.37, 0.71, 0.13, 0.52, 0.88]


def noise(seed, n):
    """The hash noise for counters n (an array), as doubles in -1..1."""
    x = (np.uint64(seed) + np.asarray(n, dtype=np.uint64)) & np.uint64(MASK)
    x ^= x >> np.uint64(16)
    x = (x * np.uint64(0x45D9F3B)) & np.uint64(MASK)
    x ^= x >> np.uint64(16)
    x = (x * np.uint64(0x45D9F3B)) & np.uint64(MASK)
    x ^= x >> np.uint64(16)
    return x.astype(np.float64) * 2.0 ** -32 * 2.0 - 1.0


def snapshot(params):
    p = {k: F(params.get(k, v)) for k, v in DEFAULTS.items()}
    s = {}
    for piece in ("kick", "snare", "tom", "hihat", "cymbal"):
        s[piece + "Volume"] = p[piece + "Volume"] * F(0.01)
        s[piece + "Pan"] = p[piece + "Pan"] * F(0.01)
    for piece in ("kick", "snare", "tom"):
        s[piece + "Decay"] = p[piece + "Decay"] * F(0.001)
        s[piece + "PitchDecay"] = p[piece + "PitchDecay"] * F(0.001)
    s["kickClick"], s["tomClick"] = p["kickClick"] * F(0.01), p["tomClick"] * F(0.01)
    s["snareNoise"], s["snareTone"] = p["snareNoise"] * F(0.01), p["snareTone"] * F(0.01)
    s["kickPitch"], s["snarePitch"] = p["kickPitch"], p["snarePitch"]
    s["kickDrive"] = F(0.08) * p["kickDrive"] + F(1)
    d = min(p["tomDrive"], F(100))
    s["tomDriveGain"], s["tomDriveMix"] = F(0.08) * d + F(1), d * F(0.01)
    s["tomRatio"] = F(2.0 ** (float(p["tomPitch"]) / 12.0))

    def weight(m, knee, at):
        m = float(m)
        return m * at / knee if m <= knee else at + (m - knee) * (1 - at) / (100 - knee)

    s["Tc"], s["To"] = float(p["hihatDecayClosed"]) / 1000, float(p["hihatDecayOpen"]) / 1000
    s["h"] = (float(p["hihatCutoff"]) / 8000) ** 0.6
    s["w"] = weight(p["hihatMetallic"], 30, 0.55)
    s["D"] = float(p["cymbalDecay"]) / 1000
    s["k"] = (float(p["cymbalCutoff"]) / 5000) ** 0.6
    s["b"] = float(p["cymbalBright"]) / 100
    s["x"], s["y"], s["z"] = (weight(p["cymbalMetallic"], 40, a) for a in (0.6, 0.75, 0.85))
    s["master"] = p["volume"] * F(0.01) * F(1.35)
    return s


def pan_gains(pan):
    theta = (pan * F(0.5) + F(0.5)) * F(math.pi) / F(2)
    return cosf(theta), sinf(theta)


# -- membranes ---------------------------------------------------------------------


class NoiseTable:
    """noise(seed, n) for the counters n = 0, 1, 2, ..., worked out a block at a time: the
    same values as one call per sample, without numpy's cost of a call per sample."""

    def __init__(self, seed):
        self.seed, self.values = seed, []

    def __getitem__(self, n):
        while n >= len(self.values):
            first = len(self.values)
            self.values.extend(noise(self.seed, np.arange(first, first + 65536)).tolist())
        return self.values[n]


def membrane(note, velocity, s, rate, fade5):
    """(samples, left gain, right gain, volume key) of a kick, snare or tom, up to its end."""
    if note in (35, 36):
        kind, f, decay, pdecay, click, pan, seed = "kick", s["kickPitch"], s["kickDecay"], s["kickPitchDecay"], s["kickClick"], s["kickPan"], 0x4B4943
    elif note in (37, 38, 40):
        kind, f, decay, pdecay, click, pan, seed = "snare", s["snarePitch"], s["snareDecay"], s["snarePitchDecay"], F(0), s["snarePan"], 0
    else:
        kind, f, decay, pdecay, click, pan, seed = "tom", F(TOM_BASE[note]) * s["tomRatio"], s["tomDecay"], s["tomPitchDecay"], s["tomClick"], s["tomPan"], 0x534E41
    a_mult = math.exp(-1.0 / (max(float(decay), 0.01) * rate))
    p_mult = math.exp(-1.0 / (max(float(pdecay), 0.002) * rate))
    c_mult = math.exp(-1.0 / (rate / 180.0))
    a_level = p_level = c_level = 1.0
    phase = F(0)
    sr = F(rate)
    two_pi = F(2 * math.pi)
    out = []
    fade_left, fade_length, fading = 0, 1, False
    snare_noise, click_noise = NoiseTable(0x484154), NoiseTable(seed)
    n = 0
    while True:
        if not fading and a_level < 0.001:
            fade_left = fade_length = fade5
            fading = True
        a, p = F(a_level), F(p_level)
        a_level *= a_mult
        p_level *= p_mult
        if kind == "snare":
            nz = F(snare_noise[n]) * s["snareNoise"]
            phase = phase + (p * F(1.6) + F(1)) * f / sr
            if phase >= F(1):
                phase = phase - np.floor(phase)
            value = (sinf(two_pi * phase) * s["snareTone"] + nz) * a
        else:
            phase = phase + (p * F(2.2) + F(1)) * f / sr
            if phase >= F(1):
                phase = phase - np.floor(phase)
            value = sinf(two_pi * phase) * a
            if click > F(0):
                k = F(c_level)
                c_level *= c_mult
                value = value + click * (F(click_noise[n & MASK]) * k) * F(0.5)
            if kind == "kick":
                value = tanhf(value * s["kickDrive"])
            elif s["tomDriveMix"] > F(0):
                value = value + (tanhf(value * s["tomDriveGain"]) - value) * s["tomDriveMix"]
        n += 1
        factor = F(1)
        if fade_left > 0:
            fade_left -= 1
            factor = F(fade_left) / F(fade_length)
        out.append((value, factor))
        if fade_left == 0 and fading:
            break
    left, right = pan_gains(pan)
    return out, left, right, kind + "Volume", F(velocity)


# -- metal ---------------------------------------------------------------------------


def band_pass(f, q, rate):
    w = 2 * math.pi * min(f, 0.45 * rate) / rate
    c, alpha = math.cos(w), math.sin(w) / (2 * q)
    return [alpha / (1 + alpha), 0.0, -alpha / (1 + alpha)], [1.0, -2 * c / (1 + alpha), (1 - alpha) / (1 + alpha)]


def high_pass(f, rate):
    w = 2 * math.pi * min(f, 0.45 * rate) / rate
    c, alpha = math.cos(w), math.sin(w) / math.sqrt(2)
    b0 = (1 + c) / 2 / (1 + alpha)
    return [b0, -(1 + c) / (1 + alpha), b0], [1.0, -2 * c / (1 + alpha), (1 - alpha) / (1 + alpha)]


def squares(freqs, rate, n):
    """Band-limited squares of six oscillators with the fixed start phases, over n samples."""
    out = []
    for f, start in zip(freqs, START_PHASES):
        inc = f / rate
        phase = (start + inc * np.arange(n)) % 1.0
        dt = min(abs(inc), 0.5)

        def blep(t):
            r = np.zeros_like(t)
            lo, hi = t < dt, t > 1 - dt
            u = t[lo] / dt
            r[lo] = 2 * u - u * u - 1
            u = (t[hi] - 1) / dt
            r[hi] = u * u + 2 * u + 1
            return r

        shifted = phase + 0.5
        shifted[shifted >= 1] -= 1
        out.append(np.where(phase < 0.5, 1.0, -1.0) + blep(phase) - blep(shifted))
    return out


def metal(piece, velocity, s, rate):
    """The float32 samples of a metal hit, its pan gains and volume key."""
    v = float(velocity)
    hihat = piece <= 2
    layers = []  # (inputs [(source, gain)], filterA, segments [(A, T)], gate, attack, drive, filterB, gain)
    partials = None

    def layer(inputs, fa, segs, fb=None, gain=1.0, gate=-1.0, attack=0.0, drive=0.0):
        layers.append((inputs, fa, segs, gate, attack, drive, fb, gain))

    if hihat:
        T = [s["Tc"], 0.7 * s["Tc"], s["To"]][piece]
        g = s["h"] * [1, 0.8, 0.9][piece]
        a = 0.0025 if piece == 1 else 0.0
        w = s["w"]
        oscillators = [HIHATS]
        sources = [("square", 0), ("noise", 0x544F4D)]
        layer([(0, w)], high_pass(7500 * g, rate), [(0.6, 0.3 * T), (0.4, T)], high_pass(7500 * g, rate), 1.6, attack=a)
        layer([(1, (1 - w) * 0.7)], band_pass(10500 * g, 0.9, rate), [(0.6, 0.3 * T), (0.4, T)], high_pass(6500 * g, rate), 1.6, attack=a)
        layer([(1, 1)], band_pass(5000 * g, 0.8, rate), [(1, 0.012)], None, 0.35 * (0.5 + 0.5 * v), attack=a)
        if piece == 1:
            layer([(1, 1)], band_pass(2800, 1, rate), [(1, 0.04)], None, 0.3)
    elif piece in (3, 4, 9):
        dec, fr, fi = {3: (1, 1, 1), 4: (1.15, 0.9, 0.92), 9: (0.45, 1.25, 1.2)}[piece]
        Dp, kp, x, b = dec * s["D"], fi * s["k"], s["x"], s["b"]
        oscillators = [CYMBALS * fr, CYMBALS * fr * 1.41]
        sources = [("ring", 0), ("noise", 0x43594D)]
        layer([(0, 0.45 * x), (1, 0.7 * (1 - x))], band_pass(4200 * kp, 0.6, rate), [(1, Dp)], None, 0.6 * (1.5 - b))
        layer([(0, 0.45 * x), (1, 0.7 * (1 - x))], high_pass(7500 * kp, rate), [(1, 0.45 * Dp)], high_pass(7500 * kp, rate), 0.55 * (b + 0.5) * (0.6 + 0.4 * v))
        layer([(1, 1)], band_pass(2600 * kp, 0.7, rate), [(1, 0.09)], None, 0.5 * (0.4 + 0.6 * v))
    elif piece in (5, 6):
        dec, fr, fi = {5: (1.1, 1, 1), 6: (1.2, 1.12, 1.05)}[piece]
        Dp, kp, z, b = dec * s["D"], fi * s["k"], s["z"], s["b"]
        oscillators = [CYMBALS * fr, CYMBALS * fr * 1.33]
        sources = [("square", 0), ("square", 6), ("noise", 0x43594D)]
        layer([(0, 1)], band_pass(4300 * kp, 5, rate), [(1, 0.18 * Dp)], high_pass(1500 * kp, rate), 2.2)
        layer([(2, 1)], band_pass(6000 * kp, 0.9, rate), [(1, 0.02)], None, 0.35 * (0.5 + 0.5 * v))
        layer([(1, z), (2, 0.7 * (1 - z))], band_pass(7100 * kp, 1, rate), [(1, Dp)], high_pass(5500 * kp, rate), 0.4 * (b + 0.5))
        layer([(0, 1)], band_pass(3440 * kp, 1.5, rate), [(1, 0.8 * Dp)], high_pass(1500 * kp, rate), 0.3 * (1.5 - b))
    elif piece == 7:
        B, zp, k, b = 0.8 * s["D"], s["z"] / 0.85, s["k"], s["b"]
        rows = [(1, 1, 1), (1.504, 0.75, 0.85), (2.087, 0.8, 0.8), (2.74, 0.5, 0.6), (3.32, 0.45, 0.5), (4.18, 0.35, 0.4), (5.43, 0.3, 0.3), (6.95, 0.25, 0.25)]
        partials = [(amp, 760 * ratio, math.pi / 2 - 0.9 * i, end * B) for i, (ratio, amp, end) in enumerate(rows)]
        oscillators = [CYMBALS, CYMBALS * 1.33]
        sources = [("partials", 0), ("square", 0), ("square", 6), ("noise", 0x43594D)]
        layer([(0, 1)], None, [], high_pass(500, rate), 1.6, gate=B)
        layer([(1, 1)], band_pass(3440 * k, 2, rate), [(1, 0.2)], None, 0.5 * zp * (0.5 + 0.5 * v))
        layer([(3, 1)], band_pass(5000 * k, 0.9, rate), [(1, 0.015)], None, 0.3 * (0.5 + 0.5 * v))
        layer([(2, 1)], band_pass(7100 * k, 1, rate), [(1, 0.6 * B)], high_pass(5500 * k, rate), 0.2 * (b + 0.5) * zp)
    else:
        C, k, y, b = 0.85 * s["D"], s["k"], s["y"], s["b"]
        oscillators = [CYMBALS, CYMBALS * 1.37]
        sources = [("ring", 0), ("noise", 0x43594D)]
        layer([(0, 0.45 * y), (1, 0.7 * (1 - y))], band_pass(2300 * k, 0.9, rate), [(1, C)], high_pass(900, rate), 0.9 * (1.5 - b), drive=2.5)
        layer([(0, 0.45 * y), (1, 0.7 * (1 - y))], high_pass(6500 * k, rate), [(1, 0.4 * C)], None, 0.4 * (b + 0.5) * (0.6 + 0.4 * v))
        layer([(1, 1)], band_pass(1800 * k, 0.8, rate), [(1, 0.08)], None, 0.5 * (0.4 + 0.6 * v))

    ends = [(gate if gate >= 0 else max([T for _, T in segs], default=0.0)) + 0.005 for (_, _, segs, gate, *_rest) in layers]
    length = math.ceil(((max(ends) if ends else 0.0) + 0.02) * rate)
    n = length
    t = np.arange(n) / rate

    bank = []
    for freqs in oscillators:
        bank += squares(freqs, rate, n)
    values = []
    for kind, arg in sources:
        if kind == "square":
            values.append(sum(bank[arg:arg + 6]) / 6)
        elif kind == "ring":
            values.append((sum(bank[0:6]) / 6) * (sum(bank[6:12]) / 6) * 6)
        elif kind == "noise":
            values.append(noise(arg, np.arange(n)))
        else:
            total = np.zeros(n)
            for amp, f, phi, end in partials:
                level = 10.0 ** (-3.0 * np.arange(n) / (end * rate))
                # The phasor turns by -2 pi f / rate a sample (x' = c x + s y, y' = c y - s x).
                x = np.cos(phi - 2 * math.pi * f / rate * np.arange(n))
                total += np.where(end >= t, amp * x * level, 0.0)
            values.append(total / 4.4)

    out = np.zeros(n)
    for (inputs, fa, segs, gate, attack, drive, fb, gain), end in zip(layers, ends):
        live = t <= end + 0.05
        e = sum(values[i] * g for i, g in inputs)
        if fa is not None:
            e = lfilter(fa[0], fa[1], e)
        if gate >= 0:
            env = np.where(t <= gate, 1.0, np.where(t <= gate + 0.005, 1 - (t - gate) / 0.005, 0.0))
        else:
            env = np.zeros(n)
            for amp, T in segs:
                level = 10.0 ** (-3.0 * np.arange(n) / (T * rate))
                env += np.where(t <= T, amp * level, np.where(t <= T + 0.005, amp * 0.001 * (1 - (t - T) / 0.005), 0.0))
            if attack > 0:
                env = np.where(t < attack, env * t / attack, env)
        e = e * env
        if drive > 0:
            e = np.tanh(e * drive) / drive
        if fb is not None:
            e = lfilter(fb[0], fb[1], e)
        # A skipped layer's filters stop: nothing of it sounds after that.
        out += np.where(live, e * gain, 0.0)
    samples = (out * v * LEVELS[piece]).astype(np.float32)
    left, right = pan_gains(s["hihatPan"] if hihat else s["cymbalPan"])
    return [(x, F(1)) for x in samples], left, right, "hihatVolume" if hihat else "cymbalVolume", F(1)


# -- the instrument --------------------------------------------------------------------


def render(case):
    rate = case["rate"]
    n = case["samples"]
    s = snapshot(case.get("params", {}))
    fade5 = max(1, int(0.005 * rate))
    left = np.zeros(n, dtype=np.float32)
    right = np.zeros(n, dtype=np.float32)
    for start, note, velocity in case["notes"]:
        v = F(velocity) / F(127)
        if note in PIECES:
            samples, lg, rg, key, gain = metal(PIECES[note], v, s, rate)
        elif note in (35, 36, 37, 38, 40) or note in TOM_BASE:
            samples, lg, rg, key, gain = membrane(note, v, s, rate, fade5)
        else:
            continue
        volume = s[key]
        for i, (value, factor) in enumerate(samples):
            if start + i >= n:
                break
            w = gain * factor * volume
            left[start + i] = left[start + i] + value * w * lg
            right[start + i] = right[start + i] + value * w * rg

    fc = min(0.45 * rate, 18000.0)
    K = math.tan(math.pi * fc / rate)
    Q = 0.7071067811865476
    norm = 1 / (1 + K / Q + K * K)
    b0 = F(K * K * norm)
    b1, b2 = F(2 * K * K * norm), b0
    a1, a2 = F(2 * (K * K - 1) * norm), F((1 - K / Q + K * K) * norm)
    gain = s["master"]
    out = []
    for channel in (left, right):
        z1 = z2 = F(0)
        y_all = np.zeros(n, dtype=np.float32)
        for i in range(n):
            x = tanhf(channel[i] * gain * F(1.1))
            y = b0 * x + z1
            z1 = b1 * x - a1 * y + z2
            z2 = b2 * x - a2 * y
            y = y * F(0.464)
            if abs(y) > F(0.5):
                y = np.copysign(F(0.5) + F(0.35) * tanhf((abs(y) - F(0.5)) / F(0.35)), y)
            y_all[i] = y
        out.append(y_all)
    return np.stack(out)


def main():
    with open(sys.argv[1]) as f:
        cases = json.load(f)
    results = {}
    for case in cases:
        expected = render(case)
        got = np.fromfile(case["output"], dtype=np.float32).reshape(2, -1)[:, : expected.shape[1]]
        results[case["name"]] = float(np.max(np.abs(got.astype(np.float64) - expected.astype(np.float64))))
    print(json.dumps(results))


if __name__ == "__main__":
    main()
