"""A sample-by-sample model of the built-in synthesizer, written from its design in single
precision where the synthesizer keeps single-precision values, to check its renders.

Usage: synth.py cases.json. Each case names the raw float32 mono render to compare
("output"), the sample rate, the block size, the parameters that differ from the defaults,
the MIDI events ([sample, status, data1, data2], in arrival order) and, optionally, the
stretches in which the transport plays ("playing": [[from, to], ...] in samples, at 120 bpm
from the session start). Prints {case name: largest absolute difference}.
"""

import json
import math
import sys

import numpy as np

F = np.float32
MASK = 0xFFFFFFFF
ZERO, HALF, ONE = F(0), F(0.5), F(1)
TWO_PI = 2 * math.pi


# The C library's single-precision functions are (nearly always) the double-precision
# result rounded to single precision; numpy's own vectorised ones may differ by an ulp,
# which moves an oscillator's wrap by a sample after a few seconds.
def sinf(x):
    return F(math.sin(float(x)))


def exp2f(x):
    return F(2.0 ** float(x))


def tanhf(x):
    return F(math.tanh(float(x)))


def powf(a, b):
    return F(float(a) ** float(b))

DEFAULTS = {
    "osc1Range": 0, "osc1Shape": 0, "osc1PulseWidth": 50, "osc1Fine": 0, "osc1EnvToShape": 0,
    "osc2Range": 0, "osc2Shape": 0, "osc2PulseWidth": 50, "osc2Fine": 0, "osc2EnvToShape": 0,
    "osc1Level": 80, "osc2Level": 0, "drive": 0, "ringMod": 0,
    "hpfSlope": 12, "hpfCutoff": 20, "hpfResonance": 0, "hpfEnvAmount": 0, "hpfKeyTracking": 0,
    "lpfSlope": 12, "lpfCutoff": 20000, "lpfResonance": 0, "lpfEnvAmount": 0, "lpfKeyTracking": 0,
    "drift": 0, "dust": 0, "volume": 80, "vcaShape": 50,
    "env1Attack": 10, "env1Decay": 200, "env1Sustain": 50, "env1Release": 300, "env1Velocity": 0,
    "env2Attack": 5, "env2Decay": 100, "env2Sustain": 70, "env2Release": 200, "env2Velocity": 50,
    "lfoRate": 5, "lfoShape": 0, "modSource": 0, "modDepth": 0,
    "modDestOsc1Pitch": 0, "modDestOsc2Pitch": 0, "modDestOsc1Shape": 0, "modDestOsc2Shape": 0,
    "modDestHpfCutoff": 0, "modDestLpfCutoff": 0, "modDestVca": 0,
    "arpEnabled": 0, "arpRate": 2, "arpMode": 0,
}

BPM = 120.0


def mix32(x):
    x &= MASK
    x ^= x >> 16
    x = (x * 2146121005) & MASK
    x ^= x >> 15
    x = (x * 2221713035) & MASK
    x ^= x >> 16
    return x


def unit(x):
    return mix32(x) / 4294967296.0


def arp_hash(x):
    x &= MASK
    x ^= x >> 16
    x = (x * 73244475) & MASK
    x ^= x >> 16
    x = (x * 73244475) & MASK
    x ^= x >> 16
    return x


class Generator:
    """std::mt19937's stream, drawn in chunks."""

    def __init__(self, seed):
        self.state = np.random.RandomState(seed)
        self.values = []
        self.index = 0

    def next(self):
        if self.index == len(self.values):
            self.values = [int(v) for v in self.state.randint(0, 2 ** 32, size=4096, dtype=np.uint32)]
            self.index = 0
        self.index += 1
        return self.values[self.index - 1]


def bipolar(u):
    return F(2.0 * (u / 4294967296.0) - 1.0)


def dust_loop(rate):
    length = max(1, round(2.0 * rate))
    i = np.arange(length, dtype=np.uint64)
    x = (np.uint64(1382895892) + i * np.uint64(2246822519)) & np.uint64(MASK)
    x ^= x >> np.uint64(16)
    x = (x * np.uint64(2146121005)) & np.uint64(MASK)
    x ^= x >> np.uint64(15)
    x = (x * np.uint64(2221713035)) & np.uint64(MASK)
    x ^= x >> np.uint64(16)
    loop = (0.02 * (2.0 * (x.astype(np.float64) / 4294967296.0) - 1.0)).astype(np.float32)
    clicks = max(1, math.ceil(0.002 * rate))
    for k in range(16):
        a = (k * 2654435761) & MASK
        p = math.floor(unit(a + 1382895892) * length)
        amplitude = 0.25 + 0.75 * unit(a - 665248885)
        if unit(a + 1581573634) < 0.5:
            amplitude = -amplitude
        for j in range(clicks):
            idx = (p + j) % length
            loop[idx] = F(float(loop[idx]) + amplitude * math.exp(-j / (0.0002 * rate)))
    return loop


class Controllers:
    def __init__(self):
        self.wheel = 8192
        self.mod = 0
        self.volume = 127
        self.expression = 127
        self.pedal = False
        self.bend = F(1)
        self.vibrato = F(0)
        self.gain = F(1)
        self.target = F(1)
        self.step = F(0)
        self.left = 0
        self.silent = True

    @staticmethod
    def gain_of(v, x):
        a = F(min(max(v, 0), 127)) / F(127)
        b = F(min(max(x, 0), 127)) / F(127)
        return a * a * b * b

    def ramp(self, target, rate):
        self.target = target
        n = int(round(0.01 * float(rate))) if rate > 0 else 0
        if n > 0 and not self.silent:
            self.left = n
            self.step = (self.target - self.gain) / F(n)
        else:
            self.gain = self.target
            self.left = 0

    def handle(self, status, d1, d2, rate):
        kind = status & 0xF0
        if kind == 0xE0:
            self.wheel = d2 * 128 + d1
            self.bend = F(2.0 ** (((min(self.wheel, 16383) - 8192) / 8192.0) * 2.0 / 12.0))
            return False
        if kind != 0xB0:
            return False
        if d1 == 1:
            self.mod = d2
        elif d1 == 7:
            self.volume = d2
            self.ramp(self.gain_of(self.volume, self.expression), rate)
        elif d1 == 11:
            self.expression = d2
            self.ramp(self.gain_of(self.volume, self.expression), rate)
        elif d1 == 64:
            lifted = d2 < 64 and self.pedal
            self.pedal = d2 >= 64
            return lifted
        elif d1 == 121:
            lifted = self.pedal
            self.wheel, self.mod, self.bend, self.expression, self.pedal = 8192, 0, F(1), 127, False
            self.ramp(self.gain_of(self.volume, 127), rate)
            return lifted
        return False

    def pitch_ratio(self, rate):
        if self.mod <= 0:
            return self.bend
        depth = F(self.mod) * F(50) / F(127)
        ratio = self.bend * exp2f(sinf(F(2 * math.pi) * self.vibrato) * depth / F(1200))
        self.vibrato = self.vibrato + F(5) / rate
        if self.vibrato > F(1):
            self.vibrato = self.vibrato - F(1)
        return ratio

    def next_gain(self):
        if self.left > 0:
            self.gain = self.gain + self.step
            self.left -= 1
            if self.left == 0:
                self.gain = self.target
        return self.gain


class Envelope:
    def __init__(self, attack, decay, sustain, release, rate):
        seconds = lambda ms: max(F(ms) / F(1000), F(0.001))
        self.sustain = F(sustain) / F(100)
        self.attack = F(1) / (seconds(attack) * rate)
        self.decay = (F(1) - self.sustain) / (seconds(decay) * rate)
        self.release = 1.0 / (float(seconds(release)) * float(rate))


def advance(stage, level, position, start, env):
    """(stage, level, position, ended)"""
    if stage == 1:
        level = level + env.attack
        if level >= F(1):
            level, stage = F(1), 2
    elif stage == 2:
        level = level - env.decay
        if level <= env.sustain:
            level, stage = env.sustain, 3
    elif stage == 4:
        position += env.release
        if position >= 1.0:
            return stage, level, position, True
        level = F((1.0 - position) * float(start))
    return stage, level, position, False


def oscillator(shape, p, w, noise):
    if shape == 0:
        return F(2) * p - F(1)
    if shape == 1:
        return F(4) * p - F(1) if p < F(0.5) else F(3) - F(4) * p
    if shape == 2:
        return F(1) if p < w else F(-1)
    if shape == 3:
        return bipolar(noise.next())
    return F(0)


class Voice:
    def __init__(self):
        self.amp_stage = self.filter_stage = 0
        self.note, self.velocity = 60, F(1)
        self.rates, self.phases = (0.0, 0.0), (0.0, 0.0)
        self.counter = self.dust_offset = 0
        self.amp_gain = self.filter_gain = F(1)
        self.amp = self.filt = F(0)
        self.p1 = self.p2 = F(0)
        self.cached = None
        self.fade, self.fade_length = 0, 1
        self.amp_start = self.filter_start = F(0)
        self.amp_pos = self.filter_pos = 0.0
        self.pedal = False

    def held(self):
        return 1 <= self.amp_stage <= 3

    def release(self):
        self.amp_stage = self.filter_stage = 4
        self.amp_start, self.filter_start = self.amp, self.filt
        self.amp_pos = self.filter_pos = 0.0


def velocity_curve(v, curve):
    c = F(0) if v <= F(0) else min(v, F(1))
    return powf(c, F(min(max(curve, 0), 100)) / F(50))


def filter_gain(cutoff, rate):
    return F(math.tan(math.pi * float(cutoff) / rate))


class TwoPole:
    def __init__(self, rate, high, q):
        self.rate, self.high, self.cutoff, self.q = rate, high, F(1000), F(q)
        self.s1 = self.s2 = F(0)
        self.update()

    def update(self):
        self.g = filter_gain(self.cutoff, self.rate)
        self.r2 = F(1) / self.q
        self.h = F(1) / (F(1) + self.r2 * self.g + self.g * self.g)

    def process(self, x):
        g = self.g
        hp = self.h * (x - (self.r2 + g) * self.s1 - self.s2)
        bp = g * hp + self.s1
        self.s1 = g * hp + bp
        lp = g * bp + self.s2
        self.s2 = g * bp + lp
        return hp if self.high else lp


class OnePole:
    def __init__(self, rate, high):
        self.rate, self.high, self.cutoff, self.s = rate, high, F(1000), F(0)
        self.update()

    def update(self):
        g = filter_gain(self.cutoff, self.rate)
        self.G = g / (F(1) + g)

    def process(self, x):
        v = self.G * (x - self.s)
        lp = v + self.s
        self.s = lp + v
        return x - lp if self.high else lp


def slope_stages(v):
    steps = math.floor(min(max(F(v), F(0)), F(24)) / F(6) + F(0.5))
    return [(False, 0), (False, 1), (True, 0), (True, 1)][steps] if steps < 4 else (True, 2)


class Filter:
    def __init__(self, rate, high, slope):
        self.resonant = TwoPole(rate, high, 0.70710678)
        self.one = OnePole(rate, high)
        self.second = TwoPole(rate, high, 0.5)
        self.slope = slope_stages(slope)
        self.applied = F(-1)

    def set_resonance(self, r):
        self.resonant.q = min(max(F(0.5) + F(0.1) * F(r), F(0.5)), F(10))
        self.resonant.update()

    def set_slope(self, v):
        wanted = slope_stages(v)
        if wanted == self.slope:
            return
        if wanted[0] and not self.slope[0]:
            self.resonant.s1 = self.resonant.s2 = F(0)
        if wanted[1] != self.slope[1]:
            self.one.s = F(0)
            self.second.s1 = self.second.s2 = F(0)
            if self.applied > F(0):
                for stage in (self.one, self.second):
                    stage.cutoff = self.applied
                    stage.update()
        self.slope = wanted

    def apply(self, hz):
        if hz == self.applied:
            return
        self.resonant.cutoff = hz
        self.resonant.update()
        extra = {1: self.one, 2: self.second}.get(self.slope[1])
        if extra is not None:
            extra.cutoff = hz
            extra.update()
        self.applied = hz

    def process(self, x):
        if self.slope[0]:
            x = self.resonant.process(x)
        if self.slope[1] == 1:
            x = self.one.process(x)
        elif self.slope[1] == 2:
            x = self.second.process(x)
        return x


def nearest(x):
    return int(round(float(x)))


class Synth:
    def __init__(self, rate, params):
        self.rate_d = float(rate)
        self.rate = F(rate)
        self.p = {k: F(params.get(k, v)) for k, v in DEFAULTS.items()}
        self.voices = [Voice() for _ in range(32)]
        self.high = Filter(self.rate_d, True, self.p["hpfSlope"])
        self.low = Filter(self.rate_d, False, self.p["lpfSlope"])
        self.noise = Generator(195936478)
        self.lfo_noise = Generator(99537392)
        self.dust = dust_loop(self.rate_d)
        self.countdown = 0
        self.volume_target = F(0)
        self.volume_started = False
        self.lfo_phase = F(0)
        self.lfo_held = F(0)
        self.cc = Controllers()
        # arpeggiator
        self.keys = []
        self.key_velocity = [F(0)] * 128
        self.pedal_keys = [False] * 128
        self.arp_note, self.arp_index, self.arp_direction, self.arp_counter = -1, -1, 1, 0
        self.arp_phase = 1.0
        self.last_beat, self.last_beat_valid, self.last_synced = 0.0, False, False

    # voices ---------------------------------------------------------------
    def start_voice(self, note, velocity):
        active = [v for v in self.voices if v.amp_stage != 0 and v.fade <= 0]
        if len(active) >= 24:
            quietest = active[0]
            for v in active:
                if v.amp < quietest.amp:
                    quietest = v
            quietest.fade = quietest.fade_length = self.steal
        chosen = next((v for v in self.voices if v.amp_stage == 0), None)
        if chosen is None:
            for v in self.voices:
                if v.fade > 0 and (chosen is None or v.fade < chosen.fade):
                    chosen = v
        if chosen is None:
            return
        v = chosen
        v.fade = 0
        v.amp_stage = v.filter_stage = 1
        v.note, v.velocity = note, F(velocity)
        v.amp_gain = velocity_curve(v.velocity, self.p["env2Velocity"])
        v.filter_gain = velocity_curve(v.velocity, self.p["env1Velocity"])
        b = min(max(int(round(float(v.velocity * F(127)))), 0), 127)
        q = ((min(note, 127) * 128 + b) * 2654435761) & MASK
        v.rates = (0.15 + 0.25 * unit(q + 2246822519), 0.4 + 0.5 * unit(q + 198677742))
        v.phases = (2 * math.pi * unit(q + 2445500261), 2 * math.pi * unit(q + 397355484))
        v.dust_offset = math.floor(unit(q - 1650789293) * len(self.dust))
        v.counter = 0
        v.amp = v.filt = F(0)
        v.cached = None
        v.pedal = False

    def release_note(self, note):
        for v in self.voices:
            if v.held() and v.note == note:
                v.release()

    def panic(self):
        self.pedal_keys = [False] * 128
        self.keys = []
        self.arp_note, self.arp_index, self.arp_direction, self.arp_counter = -1, -1, 1, 0
        for v in self.voices:
            v.amp_stage = v.filter_stage = 0
            v.fade = 0

    def midi(self, status, d1, d2):
        kind = status & 0xF0
        arp = self.p["arpEnabled"] >= F(0.5)
        if kind == 0xE0:
            self.cc.handle(status, d1, d2, self.rate)
        elif kind == 0xB0:
            if d1 in (120, 123):
                self.panic()
            elif self.cc.handle(status, d1, d2, self.rate):
                for k in range(128):
                    if self.pedal_keys[k]:
                        self.pedal_keys[k] = False
                        self.keys = [x for x in self.keys if x != k]
                for v in self.voices:
                    if v.pedal:
                        v.pedal = False
                        if v.held():
                            v.release()
        elif kind == 0x90 and d2 > 0:
            if arp:
                self.pedal_keys[d1] = False
                self.key_velocity[d1] = F(min(d2, 127)) / F(127)
                if d1 not in self.keys:
                    self.keys = sorted(self.keys + [d1])
            else:
                self.start_voice(d1, F(d2) / F(127))
        elif kind == 0x80 or (kind == 0x90 and d2 == 0):
            if arp:
                if self.cc.pedal:
                    self.pedal_keys[d1] = True
                else:
                    self.keys = [x for x in self.keys if x != d1]
            elif self.cc.pedal:
                for v in self.voices:
                    if v.held() and v.note == d1:
                        v.pedal = True
            else:
                self.release_note(d1)

    # arpeggiator ------------------------------------------------------------
    def arp_block(self, start, n, playing):
        self.step_beats = [1.0, 0.5, 0.25, 0.125, 0.0625][min(max(nearest(self.p["arpRate"]), 0), 4)]
        self.synced = playing
        t0 = start / self.rate_d
        t1 = (start + n) / self.rate_d
        self.block_start = t0 if playing else 0.0
        self.seconds_per_sample = (t1 - t0) / n if playing else 1.0 / self.rate_d
        samples_per_step = max(1.0, 60.0 * self.step_beats / BPM * self.rate_d)
        self.arp_increment = 1.0 / samples_per_step
        if playing != self.last_synced:
            self.last_beat_valid = False
            self.arp_phase = 0.0
            self.last_synced = playing

    def arp_due(self, i):
        if self.synced:
            t = self.block_start + i * self.seconds_per_sample
            beat = 0.0 + (t - 0.0) / (60.0 / BPM)
            bps = BPM / 60.0
            if self.last_beat_valid and 0.0 < beat - self.last_beat < 0.01:
                previous = self.last_beat
            else:
                previous = beat - bps * self.seconds_per_sample
            self.last_beat, self.last_beat_valid = beat, True
            b = self.step_beats
            return math.floor(beat / b + 1e-7) > math.floor(previous / b + 1e-7)
        if not self.keys and self.arp_note < 0:
            self.arp_phase = 1.0
            return False
        if self.arp_phase >= 1.0:
            self.arp_phase = self.arp_phase - 1.0 + self.arp_increment
            return True
        self.arp_phase += self.arp_increment
        return False

    def arp_step(self, i):
        if not self.arp_due(i):
            return
        if self.arp_note >= 0:
            self.release_note(self.arp_note)
        elif not self.keys:
            return
        if not self.keys:
            self.arp_note, self.arp_index, self.arp_direction, self.arp_counter = -1, -1, 1, 0
            return
        n = len(self.keys)
        s = self.arp_index
        mode = nearest(self.p["arpMode"])
        if mode == 1:
            j = ((n if s == -1 else s) + n - 1) % n
        elif mode == 2:
            if s == -1:
                j, self.arp_direction = 0, 1
            else:
                j = s + self.arp_direction
                if j >= n - 1:
                    j, self.arp_direction = n - 1, -1
                elif j <= 0:
                    j, self.arp_direction = 0, 1
        elif mode == 3:
            j = 0
            if n >= 2:
                j = min(math.floor(arp_hash(self.arp_counter + 4280912) / 4294967296.0 * n), n - 1)
                self.arp_counter += 1
        else:
            j = (s + 1) % n
        self.arp_index = j
        self.arp_note = self.keys[j]
        self.start_voice(self.arp_note, self.key_velocity[self.arp_note])

    # rendering ----------------------------------------------------------------
    def render_voice(self, v, lfo, r, sums):
        k, sr = self.k, self.rate
        fading = v.fade > 0
        if not fading:
            sums[4] += 1
        v.amp_stage, v.amp, v.amp_pos, ended = advance(v.amp_stage, v.amp, v.amp_pos, v.amp_start, self.amp_env)
        if ended:
            v.amp, v.amp_stage = F(0), 0
            return
        v.filter_stage, v.filt, v.filter_pos, ended = advance(v.filter_stage, v.filt, v.filter_pos, v.filter_start, self.filter_env)
        if ended:
            v.filt = F(0)
        fe = v.filt * v.filter_gain
        src = k.source
        if src == 0:
            m = (F(2) * fe - F(1)) * k.depth
        elif src == 1:
            m = (F(2) * v.amp - F(1)) * k.depth
        elif src == 2:
            m = lfo * k.depth
        elif src == 3:
            m = (F(2) * v.velocity - F(1)) * k.depth
        else:
            m = F(0) * k.depth
        if v.cached != (v.note, k.s1, k.s2):
            v.f1 = F(440.0 * 2.0 ** ((v.note + k.s1 - 69) / 12.0))
            v.f2 = F(440.0 * 2.0 ** ((v.note + k.s2 - 69) / 12.0))
            v.key_ratio = F(2.0 ** ((v.note - 60) / 12.0))
            v.cached = (v.note, k.s1, k.s2)
        f1 = v.f1 * k.fine1 * r
        f2 = v.f2 * k.fine2 * r
        before = v.counter
        if k.drift:
            t = v.counter / k.rate_f
            d = 0.6 * math.sin(TWO_PI * v.rates[0] * t + v.phases[0]) + 0.4 * math.sin(TWO_PI * v.rates[1] * t + v.phases[1])
            ratio = F(2.0 ** (d * k.drift_cents / 1200.0))
            f1, f2 = f1 * ratio, f2 * ratio
        v.counter += 1
        if k.pitch1:
            f1 = f1 * exp2f(m)
        if k.pitch2:
            f2 = f2 * exp2f(m)
        v.p1 = v.p1 + f1 / sr
        if v.p1 >= ONE:
            v.p1 = v.p1 - ONE
        v.p2 = v.p2 + f2 / sr
        if v.p2 >= ONE:
            v.p2 = v.p2 - ONE
        w1 = w2 = None
        if k.shape1 == 2:
            w1 = min(max(k.pw1 + k.env_shape1 * (fe - HALF) * F(0.4) + (F(0.4) * m if k.shape_mod1 else ZERO), F(0.05)), F(0.95))
        if k.shape2 == 2:
            w2 = min(max(k.pw2 + k.env_shape2 * (fe - HALF) * F(0.4) + (F(0.4) * m if k.shape_mod2 else ZERO), F(0.05)), F(0.95))
        o1 = oscillator(k.shape1, v.p1 - np.floor(v.p1), w1, self.noise)
        o2 = oscillator(k.shape2, v.p2 - np.floor(v.p2), w2, self.noise)
        x = o1 * k.level1 + o2 * k.level2 + o1 * o2 * k.ring
        if k.dust:
            x = x + self.dust[(before + v.dust_offset) % len(self.dust)] * k.dust
        amplitude = powf(min(max(v.amp, ZERO), ONE), k.exponent)
        vca = min(max(ONE + m, ZERO), F(2)) if k.vca else ONE
        fade = ONE
        if v.fade > 0:
            v.fade -= 1
            fade = F(v.fade) / F(v.fade_length)
        sums[0] = sums[0] + x * amplitude * v.amp_gain * vca * fade
        if not fading:
            sums[1] = sums[1] + (k.low_cut * (ONE + k.low_track * (v.key_ratio - ONE)) + fe * k.low_env * F(10000) + (F(10000) * m if k.low_mod else ZERO))
            sums[2] = sums[2] + (k.high_cut * (ONE + k.high_track * (v.key_ratio - ONE)) + fe * k.high_env * F(10000) + (F(10000) * m if k.high_mod else ZERO))
            sums[3] += 1
        elif v.fade == 0:
            v.amp_stage = v.filter_stage = 0

    def block_constants(self):
        p = self.p
        on = lambda key: bool(p[key] >= HALF)

        class K:
            pass

        k = K()
        k.source, k.depth = nearest(p["modSource"]), p["modDepth"] / F(100)
        k.s1, k.s2 = 12 * nearest(p["osc1Range"]), 12 * nearest(p["osc2Range"])
        k.shape1, k.shape2 = nearest(p["osc1Shape"]), nearest(p["osc2Shape"])
        k.fine1 = F(2.0 ** (float(p["osc1Fine"]) / 1200.0))
        k.fine2 = F(2.0 ** (float(p["osc2Fine"]) / 1200.0))
        k.pw1 = min(max(p["osc1PulseWidth"] / F(100), F(0.05)), F(0.95))
        k.pw2 = min(max(p["osc2PulseWidth"] / F(100), F(0.05)), F(0.95))
        k.env_shape1, k.env_shape2 = p["osc1EnvToShape"] / F(100), p["osc2EnvToShape"] / F(100)
        k.level1, k.level2, k.ring = p["osc1Level"] / F(100), p["osc2Level"] / F(100), p["ringMod"] / F(100)
        k.drift = bool(p["drift"] > ZERO)
        k.drift_cents = float(p["drift"] / F(10))
        k.rate_f = float(self.rate)
        k.dust = p["dust"] / F(1000) if p["dust"] > ZERO else None
        k.low_cut, k.low_track, k.low_env = p["lpfCutoff"], p["lpfKeyTracking"] / F(100), p["lpfEnvAmount"] / F(100)
        k.high_cut, k.high_track, k.high_env = p["hpfCutoff"], p["hpfKeyTracking"] / F(100), p["hpfEnvAmount"] / F(100)
        k.exponent = F(1.7) - F(0.012) * p["vcaShape"]
        k.pitch1, k.pitch2 = on("modDestOsc1Pitch"), on("modDestOsc2Pitch")
        k.shape_mod1, k.shape_mod2 = on("modDestOsc1Shape"), on("modDestOsc2Shape")
        k.low_mod, k.high_mod, k.vca = on("modDestLpfCutoff"), on("modDestHpfCutoff"), on("modDestVca")
        self.k = k

    def output(self, sums):
        p = self.p
        retarget = True
        high, low = p["hpfCutoff"], p["lpfCutoff"]
        if sums[3] > 0:
            retarget = self.countdown <= 1
            self.countdown -= 1
            if retarget:
                high = sums[2] / F(sums[3])
                low = sums[1] / F(sums[3])
                self.countdown = 16
        if retarget:
            self.high.apply(min(max(high, F(20)), F(20000)))
            self.low.apply(min(max(low, F(20)), F(20000)))
        driven = sums[0] * (F(1) + F(0.08) * p["drive"])
        y = tanhf(F(1.35) * driven / np.sqrt(F(max(1, sums[4]))))
        self.volume_gain = self.volume_gain + self.volume_step
        y = y * self.volume_gain
        y = self.high.process(y)
        y = self.low.process(y)
        y = y * F(0.63)
        if abs(y) > F(0.5):
            y = np.copysign(F(0.5) + F(0.35) * tanhf((abs(y) - F(0.5)) / F(0.35)), y)
        y = y * self.cc.next_gain()
        self.cc.silent = abs(y) < F(1e-7)
        return y

    def block(self, start, n, events, playing, changes):
        for k, value in changes.items():
            self.p[k] = F(value)
        p, sr = self.p, self.rate
        self.amp_env = Envelope(p["env2Attack"], p["env2Decay"], p["env2Sustain"], p["env2Release"], sr)
        self.filter_env = Envelope(p["env1Attack"], p["env1Decay"], p["env1Sustain"], p["env1Release"], sr)
        self.block_constants()
        self.steal = max(1, int(F(0.005) * sr))
        target = p["volume"] / F(100)
        begin = self.volume_target if self.volume_started else target
        self.volume_started, self.volume_target = True, target
        self.volume_step = (target - begin) / F(n)
        self.volume_gain = begin
        self.high.set_resonance(p["hpfResonance"])
        self.low.set_resonance(p["lpfResonance"])
        self.high.set_slope(p["hpfSlope"])
        self.low.set_slope(p["lpfSlope"])
        arp = p["arpEnabled"] >= F(0.5)
        if arp:
            self.arp_block(start, n, playing)
        lfo_shape = min(max(nearest(p["lfoShape"]), 0), 3)
        lfo_increment = p["lfoRate"] / sr
        out = np.zeros(n, dtype=np.float32)
        e = 0
        for i in range(n):
            while e < len(events) and events[e][0] <= start + i:
                self.midi(*events[e][1:])
                e += 1
            if arp:
                self.arp_step(i)
            phase = self.lfo_phase
            lfo = [F(2) * phase - F(1), F(4) * phase - F(1) if phase < F(0.5) else F(3) - F(4) * phase,
                   F(1) if phase < F(0.5) else F(-1), self.lfo_held][lfo_shape]
            self.lfo_phase = phase + lfo_increment
            if self.lfo_phase >= F(1):
                self.lfo_phase = self.lfo_phase - np.floor(self.lfo_phase)
                self.lfo_held = bipolar(self.lfo_noise.next())
            r = self.cc.pitch_ratio(sr)
            sums = [F(0), F(0), F(0), 0, 0]
            for v in self.voices:
                if v.amp_stage != 0:
                    self.render_voice(v, lfo, r, sums)
            out[i] = self.output(sums)
        return out, e


def render(case):
    rate = case["rate"]
    n = case["samples"]
    size = case["block"]
    synth = Synth(rate, case.get("params", {}))
    events = sorted(case.get("events", []), key=lambda ev: ev[0])  # stable: arrival order kept
    playing = case.get("playing", [])
    changes = {int(k): v for k, v in case.get("changes", {}).items()}
    out = np.zeros(n, dtype=np.float32)
    for start in range(0, n, size):
        length = min(size, n - start)
        is_playing = any(a <= start < b for a, b in playing)
        block, used = synth.block(start, length, events, is_playing, changes.get(start, {}))
        events = events[used:]
        out[start:start + length] = block
    return out


def main():
    with open(sys.argv[1]) as f:
        cases = json.load(f)
    results = {}
    for case in cases:
        expected = render(case)
        got = np.fromfile(case["output"], dtype=np.float32)[: len(expected)]
        results[case["name"]] = float(np.max(np.abs(got.astype(np.float64) - expected.astype(np.float64))))
    print(json.dumps(results))


if __name__ == "__main__":
    main()
