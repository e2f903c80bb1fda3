"""The modulation effects, measured from their output as a listener hears them, and the
modulated delays and the phaser computed in double precision from their published
behaviour.

Usage: modulation.py cases.json
Each case names raw float32 input and output audio (channels x n, channel-major) and the
sample rate; its "kind" says what to print under its name (JSON):
- "rate" (the default): the output envelope's fundamental in Hz: the magnitude of the
  analytic signal of the left channel, its FFT, the strongest bin above 0.5 Hz, refined by
  parabolic interpolation;
- "swing": how far in Hz the left channel's instantaneous frequency (from the analytic
  signal's phase) swings either way at the LFO's rate "lfoHz" (a least-squares sine fit,
  edges left out);
- "model": the largest absolute difference from the model of "effect" ("CHORUS",
  "FLANGER", "PHASER", "VIBRATO") with the first block's "params", the block length
  ("block") and parameter changes at block starts ("changes": [{"at", "params"}]).
"""
import json
import sys

import math

import numpy as np
from scipy.signal import hilbert


def envelope_rate(x, rate):
    envelope = np.abs(hilbert(x))
    envelope -= envelope.mean()
    n = 1 << 22
    spectrum = np.abs(np.fft.rfft(envelope * np.hanning(envelope.size), n))
    freqs = np.fft.rfftfreq(n, 1 / rate)
    spectrum[freqs < 0.5] = 0
    k = int(np.argmax(spectrum))
    a, b, c = np.log(spectrum[k - 1 : k + 2])
    return float(freqs[k] + (a - c) / (2 * (a - 2 * b + c)) * rate / n)


def instantaneous_swing(x, rate, lfo_hz):
    phase = np.unwrap(np.angle(hilbert(x)))
    hz = np.diff(phase) * rate / (2 * np.pi)
    edge = int(rate * 0.25)
    hz = hz[edge:-edge]
    # The amplitude of the swing at the LFO's rate, by least squares.
    t = (np.arange(hz.size) + edge) / rate
    basis = np.column_stack([np.ones_like(t), np.sin(2 * np.pi * lfo_hz * t), np.cos(2 * np.pi * lfo_hz * t)])
    _, b, c = np.linalg.lstsq(basis, hz, rcond=None)[0]
    return float(math.hypot(b, c))


f32 = np.float32


class Smoothed:
    """A value that ramps linearly to each new target over a fixed number of samples;
    a target equal to the present one is ignored, and a snap jumps. The ramp runs in
    single precision, as the library's smoothed values do: over thousands of steps its
    rounding moves a 50 ms glide of a delay time by a good part of a sample."""

    def __init__(self, steps):
        self.steps = steps
        self.current = self.target = f32(0)
        self.countdown = 0
        self.step = f32(0)

    def set(self, target, snap):
        target = f32(target)
        if snap or self.steps <= 0:
            self.current = self.target = target
            self.countdown = 0
        elif target != self.target:
            self.target = target
            self.countdown = self.steps
            self.step = f32((target - self.current) / f32(self.steps))

    def next(self):
        if self.countdown <= 0:
            return float(self.target)
        self.countdown -= 1
        self.current = self.target if self.countdown == 0 else f32(self.current + self.step)
        return float(self.current)


class Line:
    """A delay line written before it is read: a delay of 0 is the sample just written."""

    def __init__(self, maximum):
        self.data = []
        self.maximum = maximum

    def write_read(self, x, d):
        self.data.append(x)
        d = min(max(d, 0.0), self.maximum)
        k = int(math.floor(d))
        f = d - k
        n = len(self.data) - 1
        a = self.data[n - k] if n - k >= 0 else 0.0
        b = self.data[n - k - 1] if n - k - 1 >= 0 else 0.0
        return a + f * (b - a)


DEFAULTS = {
    "CHORUS": {"rate": 1, "depth": 40, "delay": 20, "voices": 1, "spread": 100, "mix": 50},
    "FLANGER": {"rate": 0.5, "depth": 50, "delay": 5, "feedback": 50, "mix": 50},
    "PHASER": {"mode": 0, "rate": 0.5, "depth": 50, "sensitivity": 50, "centerFreq": 1000, "stages": 2, "feedback": 30, "mix": 50},
    "VIBRATO": {"rate": 5, "depth": 30, "waveform": 0, "mix": 100},
}


def by_blocks(x, case, setup, sample):
    """Runs `sample(i, ins) -> outs` over the input, calling `setup(params, first)` at each block start."""
    params = dict(DEFAULTS[case["effect"]], **case["params"])
    changes = {c["at"]: c["params"] for c in case.get("changes", [])}
    channels, n = x.shape
    y = np.zeros_like(x)
    for start in range(0, n, case["block"]):
        params.update(changes.get(start, {}))
        setup(params, start == 0)
        for i in range(start, min(start + case["block"], n)):
            outs = sample(x[0, i], x[1, i] if channels > 1 else x[0, i])
            y[0, i] = outs[0]
            if channels > 1:
                y[1, i] = outs[1]
    return y


def chorus(x, case):
    rate = case["rate"]
    steps = int(math.floor(rate * 0.05))
    depth, delay, mix = Smoothed(steps), Smoothed(steps), Smoothed(steps)
    lines = [[Line(192000), Line(192000)] for _ in range(4)]
    phases = [f32(0), f32(0.25), f32(0.5), f32(0.75)]
    state = {}

    def setup(p, first):
        depth.set(p["depth"] * 0.05, first)
        delay.set(p["delay"], first)
        mix.set(p["mix"] * 0.01, first)
        n = 1 + min(max(int(round(p["voices"])), 0), 3)
        s = p["spread"] * 0.01
        gains = []
        for v in range(n):
            pos = 0.0 if n == 1 else s * (2 * v / (n - 1) - 1)
            away = math.cos(abs(pos) * math.pi / 2)
            gains.append((away if pos > 0 else 1.0, away if pos < 0 else 1.0))
        state.update(n=n, gains=gains, inc=f32(p["rate"] / rate))

    def sample(in_l, in_r):
        d_ms, c_ms, m = depth.next(), delay.next(), mix.next()
        sum_l = sum_r = 0.0
        for v in range(state["n"]):
            lfo = math.sin(2 * math.pi * float(phases[v]))
            phases[v] = f32(phases[v] + state["inc"])
            if phases[v] >= 1:
                phases[v] = f32(phases[v] - f32(1))
            d = (lfo * d_ms + c_ms) / 1000 * rate
            sum_l += state["gains"][v][0] * lines[v][0].write_read(in_l, d)
            sum_r += state["gains"][v][1] * lines[v][1].write_read(in_r, d)
        scale = 1 / math.sqrt(state["n"])
        return in_l * (1 - m) + sum_l * scale * m, in_r * (1 - m) + sum_r * scale * m

    return by_blocks(x, case, setup, sample)


def flanger(x, case):
    rate = case["rate"]
    steps = int(math.floor(rate * 0.05))
    manual, depth, fb, mix = (Smoothed(steps) for _ in range(4))
    maximum = math.ceil(0.18 * rate) + 4
    lines = [Line(maximum), Line(maximum)]
    state = {"phase": 0.0, "fb": [0.0, 0.0]}

    def setup(p, first):
        manual.set(p["delay"], first)
        depth.set(p["depth"] / 100, first)
        fb.set(p["feedback"] / 100, first)
        mix.set(p["mix"] / 100, first)
        state["inc"] = p["rate"] / rate

    def sample(in_l, in_r):
        lfo = math.sin(2 * math.pi * state["phase"])
        m_ms, dep = manual.next(), depth.next()
        d = min(max(math.exp(lfo * dep * math.log(9)) * m_ms * rate / 1000, 0), maximum)
        g, m = fb.next(), mix.next()
        outs = []
        for k, x_k in enumerate((in_l, in_r)):
            y = lines[k].write_read(x_k - g * state["fb"][k], d)
            state["fb"][k] = y
            outs.append(x_k * (1 - m) + y * m)
        state["phase"] += state["inc"]
        state["phase"] -= math.floor(state["phase"])
        return outs

    return by_blocks(x, case, setup, sample)


def phaser(x, case):
    rate = case["rate"]
    chains = [[0.0] * 12, [0.0] * 12]
    state = {"phase": f32(0), "env": f32(0), "fb": [0.0, 0.0]}

    def setup(p, first):
        release_s = max(1 / max(p["rate"], 0.01), 0.01)
        state.update(envelope=int(round(p["mode"])) == 1, depth=0.01 * p["depth"], sens=0.01 * p["sensitivity"], centre=p["centerFreq"],
                     n=[2, 4, 6, 8, 12][min(max(int(round(p["stages"])), 0), 4)], feedback=0.01 * p["feedback"], mix=0.01 * p["mix"],
                     attack=math.exp(-1 / (0.01 * rate)), release=math.exp(-1 / (release_s * rate)), inc=f32(p["rate"] / rate))

    def sample(in_l, in_r):
        # The follower runs in single precision: 1 - c of a slow release keeps only a few
        # digits there, which the feedback turns into differences above 1e-5.
        peak = f32(max(abs(in_l), abs(in_r)))
        env = state["env"]
        c = f32(state["attack"] if peak > env else state["release"])
        env = f32(env + f32(peak - env) * f32(f32(1) - c))
        state["env"] = env
        if state["envelope"]:
            m = min(max(2 * float(env) * state["sens"], 0), 1)
        else:
            m = 0.5 + 0.5 * math.sin(2 * math.pi * float(state["phase"]))
            state["phase"] = f32(state["phase"] + state["inc"])
            if state["phase"] >= 1:
                state["phase"] = f32(state["phase"] - f32(1))
        f = min(max(state["centre"] * 2 ** ((2 * m - 1) * 2 * state["depth"]), 20), 20000, 0.49 * rate)
        t = math.tan(math.pi * f / rate)
        g = t / (1 + t)
        outs = []
        for k, x_k in enumerate((in_l, in_r)):
            y = x_k + state["fb"][k] * state["feedback"]
            chain = chains[k]
            for j in range(state["n"]):
                v = g * (y - chain[j])
                lp = v + chain[j]
                chain[j] = lp + v
                y = 2 * lp - y
            state["fb"][k] = y
            outs.append(x_k * (1 - state["mix"]) + y * state["mix"])
        return outs

    return by_blocks(x, case, setup, sample)


def vibrato(x, case):
    rate = case["rate"]
    steps = int(math.floor(rate * 0.05))
    depth, mix = Smoothed(steps), Smoothed(steps)
    lines = [Line(4410), Line(4410)]
    state = {"phase": 0.0}

    def setup(p, first):
        depth.set(p["depth"] / 100, first)
        mix.set(p["mix"] / 100, first)
        state.update(triangle=int(round(p["waveform"])) == 1, inc=p["rate"] / rate)

    def sample(in_l, in_r):
        p = state["phase"] - math.floor(state["phase"])
        lfo = (4 * p - 1 if p < 0.5 else 3 - 4 * p) if state["triangle"] else math.sin(2 * math.pi * p)
        dep, m = depth.next(), mix.next()
        d = (0.5 * lfo + 0.5) * dep * 5 / 1000 * rate
        outs = [x_k * (1 - m) + lines[k].write_read(x_k, d) * m for k, x_k in enumerate((in_l, in_r))]
        state["phase"] += state["inc"]
        if state["phase"] >= 1:
            state["phase"] -= 1
        return outs

    return by_blocks(x, case, setup, sample)


MODELS = {"CHORUS": chorus, "FLANGER": flanger, "PHASER": phaser, "VIBRATO": vibrato}


def main():
    result = {}
    for case in json.load(open(sys.argv[1])):
        channels, rate = case["channels"], case["rate"]
        y = np.fromfile(case["output"], dtype=np.float32).astype(np.float64).reshape(channels, -1)
        kind = case.get("kind", "rate")
        if kind == "rate":
            result[case["name"]] = envelope_rate(y[0], rate)
        elif kind == "swing":
            result[case["name"]] = instantaneous_swing(y[0], rate, case["lfoHz"])
        else:
            x = np.fromfile(case["input"], dtype=np.float32).astype(np.float64).reshape(channels, -1)
            result[case["name"]] = float(np.max(np.abs(MODELS[case["effect"]](x, case) - y)))
    print(json.dumps(result))


if __name__ == "__main__":
    main()
