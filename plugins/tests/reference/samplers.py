"""A sample-by-sample model of the two built-in sample players, the four-slot instrument
sampler and the drum-kit sampler, written from their design, to check their renders.

Usage: samplers.py cases.json. Each case names its kind ("sampler" or "drums"), the raw
float32 stereo render to compare ("output", left then right), the sample rate, the block
size, the length, the parameters that differ from the defaults, parameter changes at block
starts ("changes": [{"at": sample, "params": {...}}]), the MIDI events ([sample, status,
data1, data2], in arrival order) and the loaded records: "slots" (four, each null or a
record) for the sampler, "kit" for the drums. A record lists its zones as {"note", "rate",
"channels", "frames", "raw"}, the raw file holding float32 channels one after the other.
Prints {case name: largest absolute difference}.
"""

import json
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from synth import Controllers  # noqa: E402  the controller response both players share

F = np.float32
HALF_PI = F(math.pi / 2)

SAMPLER_DEFAULTS = {"velocitySensitivity": 75, "filterCutoff": 20000}
for _s in range(1, 5):
    SAMPLER_DEFAULTS.update({f"volume{_s}": 80, f"pan{_s}": 0, f"attack{_s}": 5, f"decay{_s}": 100,
                             f"sustain{_s}": 80, f"release{_s}": 200})

DRUM_DEFAULTS = {"kickVolume": 80, "snareVolume": 80, "hihatVolume": 80, "tomVolume": 80, "cymbalVolume": 80,
                 "kickPan": 0, "snarePan": 0, "hihatPan": 20, "tomPan": 0, "cymbalPan": -10,
                 "masterVolume": 80, "velocitySensitivity": 75}
GROUPS = ["kick", "snare", "hihat", "tom", "cymbal"]
GROUP_OF_PIECE = [0, 1, 2, 2, 3, 3, 3, 4, 4]
TWO = 2.0 ** (2.0 / 12.0)
KEYS = {35: (0, 1.0), 36: (0, 1.0), 37: (1, 1.0), 38: (1, 1.0), 40: (1, 1.0), 42: (2, 1.0), 44: (2, 1.0),
        46: (3, 1.0), 41: (4, 1.0), 43: (4, TWO), 45: (5, 1.0), 47: (5, TWO), 48: (6, 1.0), 50: (6, TWO),
        49: (7, 1.0), 52: (7, 1.0), 55: (7, 1.0), 57: (7, 1.0), 51: (8, 1.0), 53: (8, 1.0), 59: (8, 1.0)}


def soft_limit(x):
    m = abs(float(x))
    if m > 0.5:
        return F(math.copysign(0.5 + 0.35 * math.tanh((m - 0.5) / 0.35), float(x)))
    return F(x)


class Biquad:
    def __init__(self, b0=1.0, b1=0.0, b2=0.0, a1=0.0, a2=0.0):
        self.c = [F(b0), F(b1), F(b2), F(a1), F(a2)]
        self.z1 = F(0)
        self.z2 = F(0)

    def process(self, x):
        b0, b1, b2, a1, a2 = self.c
        y = b0 * x + self.z1
        self.z1 = b1 * x - a1 * y + self.z2
        self.z2 = b2 * x - a2 * y
        return y


def load_record(record):
    """The zones sorted by root (stable), each (note, rate, channels array), and the gain."""
    zones = []
    for z in record["zones"]:
        data = np.fromfile(z["raw"], dtype=np.float32).reshape(z["channels"], z["frames"])
        zones.append((z["note"], z["rate"], data))
    zones.sort(key=lambda z: z[0])
    peak = max(float(np.max(np.abs(z[2]))) for z in zones)
    gain = F(1.0 / peak) if peak > 0.0001 else F(1)
    return {"zones": zones, "gain": gain}


def interpolate(channel, i0, frac):
    a = channel[i0]
    b = channel[i0 + 1] if i0 + 1 < len(channel) else F(0)
    return a + (b - a) * frac


# ----------------------------------------------------------------------------------------
class Sampler:
    def __init__(self, rate, params, slots):
        self.sr = F(rate)
        self.p = dict(SAMPLER_DEFAULTS, **params)
        self.slots = [load_record(s) if s else None for s in slots]
        self.voices = []
        self.vol = [None] * 4  # [value, target, step]
        self.ctl = Controllers()
        self.left = Biquad()
        self.right = Biquad()
        self.last_cutoff = F(0)

    def block_setup(self, n):
        sr, p = self.sr, self.p
        self.slot = []
        for s in range(1, 5):
            attack = max(F(p[f"attack{s}"]) * F(0.001), F(0.001))
            decay = max(F(p[f"decay{s}"]) * F(0.001), F(0.001))
            release = 1.0 / (max(float(F(p[f"release{s}"])) * 0.001, 0.001) * float(sr))
            self.slot.append({"attack": F(1) / (attack * sr), "decay": decay, "sustain": F(p[f"sustain{s}"]) * F(0.01),
                              "release": release, "pan": F(p[f"pan{s}"]) * F(0.01)})
        self.vs = F(p["velocitySensitivity"]) * F(0.01)
        requested = F(p["filterCutoff"])
        self.filter_on = requested < F(20000)
        if not self.filter_on:
            self.last_cutoff = F(0)
        else:
            cutoff = min(requested, F(0.45) * sr)
            if cutoff != self.last_cutoff:
                if self.last_cutoff == 0:
                    self.left.z1 = self.left.z2 = self.right.z1 = self.right.z2 = F(0)
                k = 1.0 / math.tan(math.pi * float(cutoff) / float(sr))
                nn = 1.0 / (1.0 + math.sqrt(2.0) * k + k * k)
                c = [F(nn), F(2 * nn), F(nn), F(2 * nn * (1 - k * k)), F(nn * (1 - math.sqrt(2.0) * k + k * k))]
                self.left.c = list(c)
                self.right.c = list(c)
                self.last_cutoff = cutoff
        for s in range(4):
            target = F(p[f"volume{s + 1}"]) * F(0.01)
            start = self.vol[s][1] if self.vol[s] is not None else target
            self.vol[s] = [start, target, (target - start) / F(n)]

    def note_on(self, m, v):
        fade = max(1, int(F(0.005) * self.sr))
        for s in range(4):
            rec = self.slots[s]
            if rec is None:
                continue
            zone = None
            best = 0
            for z in rec["zones"]:
                d = abs(m - z[0])
                if zone is None or d < best:
                    zone, best = z, d
            if len(self.voices) >= 97:
                self.voices = [x for x in self.voices if x["stage"] != 0]
            active = [x for x in self.voices if x["stage"] != 0 and x["fade"] <= 0]
            fading = sum(1 for x in self.voices if x["stage"] != 0 and x["fade"] > 0)
            releasing = [x for x in active if x["stage"] == 4]
            cand = releasing[0] if releasing else (active[0] if active else None)
            if len(active) >= 64 and cand is not None:
                cand["fade"] = cand["fadelen"] = fade
                fading += 1
            if fading >= 33:
                for i, x in enumerate(self.voices):
                    if x["stage"] != 0 and x["fade"] > 0:
                        del self.voices[i]
                        break
            if len(self.voices) >= 97:
                del self.voices[0]
            pan = self.slot[s]["pan"]
            stereo = zone[2].shape[0] >= 2
            x = (pan + F(1) if pan <= 0 else pan) if stereo else F(0.5) * pan + F(0.5)
            self.voices.append({
                "stage": 1, "note": m, "slot": s, "vg": (F(v) / F(127)) * self.vs + (F(1) - self.vs), "level": F(0),
                "pan": pan, "a": F(math.cos(float(x * HALF_PI))), "b": F(math.sin(float(x * HALF_PI))),
                "fade": 0, "fadelen": 1, "rs": F(0), "rp": 0.0, "held": False, "zone": zone, "pos": 0.0,
                "inc": 2.0 ** ((m - zone[0]) / 12.0) * (zone[1] / float(self.sr)), "gain": rec["gain"], "stereo": stereo})

    @staticmethod
    def release(x):
        x["stage"] = 4
        x["rs"] = x["level"]
        x["rp"] = 0.0

    def midi(self, status, d1, d2):
        kind = status & 0xF0
        if kind == 0xE0:
            self.ctl.handle(status, d1, d2, self.sr)
        elif kind == 0xB0:
            if d1 in (120, 123):
                for x in self.voices:
                    x["stage"] = 0
                    x["fade"] = 0
            elif self.ctl.handle(status, d1, d2, self.sr):
                for x in self.voices:
                    if x["held"]:
                        x["held"] = False
                        if x["stage"] not in (0, 4):
                            self.release(x)
        elif kind == 0x90 and d2 > 0:
            self.note_on(d1, d2)
        elif kind == 0x80 or (kind == 0x90 and d2 == 0):
            for x in self.voices:
                if x["note"] == d1 and x["stage"] not in (0, 4):
                    if self.ctl.pedal:
                        x["held"] = True
                    else:
                        self.release(x)

    def sample(self, events):
        sr = self.sr
        for v in self.vol:
            v[0] = v[0] + v[2]
        for ev in events:
            self.midi(*ev[1:])
        pitch = self.ctl.pitch_ratio(sr)
        L = F(0)
        R = F(0)
        n = 0
        for x in self.voices:
            if x["stage"] == 0:
                continue
            data = x["zone"][2]
            frames = data.shape[1]
            i0 = int(x["pos"])
            if i0 >= frames:
                x["stage"] = 0
                continue
            frac = F(x["pos"] - i0)
            left = interpolate(data[0], i0, frac)
            right = interpolate(data[1], i0, frac) if x["stereo"] else F(0)
            x["pos"] += x["inc"] * float(pitch)
            if x["fade"] <= 0:
                n += 1
            b = self.slot[x["slot"]]
            st = x["stage"]
            if st == 1:
                x["level"] = x["level"] + b["attack"]
                if x["level"] >= 1:
                    x["level"] = F(1)
                    x["stage"] = 2
            elif st == 2:
                x["level"] = x["level"] - (F(1) - b["sustain"]) / (b["decay"] * sr)
                if b["sustain"] >= x["level"]:
                    x["level"] = b["sustain"]
                    x["stage"] = 3
            elif st == 4:
                x["rp"] += b["release"]
                if x["rp"] >= 1.0:
                    x["level"] = F(0)
                    x["stage"] = 0
                    continue
                x["level"] = F(1.0 - x["rp"]) * x["rs"]
            fg = F(1)
            was = x["fade"] > 0
            if was:
                x["fade"] -= 1
                fg = F(x["fade"]) / F(x["fadelen"])
            amp = x["level"] * x["vg"] * x["gain"] * self.vol[x["slot"]][0] * fg
            left = left * amp
            right = right * amp
            if not x["stereo"]:
                L = L + left * x["a"]
                R = R + left * x["b"]
            elif x["pan"] <= 0:
                L = L + left + right * x["a"]
                R = R + right * x["b"]
            else:
                L = L + left * x["a"]
                R = R + right + left * x["b"]
            if int(x["pos"]) >= frames or (was and x["fade"] == 0):
                x["stage"] = 0
        if self.filter_on:
            L = self.left.process(L)
            R = self.right.process(R)
        scale = F(1) / F(math.sqrt(max(n, 1))) * F(1.054)
        L = soft_limit(L * scale)
        R = soft_limit(R * scale)
        g = self.ctl.next_gain()
        L = L * g
        R = R * g
        self.ctl.silent = abs(L) < 1e-7 and abs(R) < 1e-7
        return L, R

    def end_block(self):
        self.voices = [x for x in self.voices if x["stage"] != 0]


# ----------------------------------------------------------------------------------------
class Smoother:
    def __init__(self):
        self.value = F(0)
        self.target = F(0)
        self.step = F(0)
        self.left = 0
        self.init = False

    def set(self, target, glide):
        if not self.init:
            self.value = self.target = target
            self.left = 0
            self.init = True
        elif target != self.target:
            self.target = target
            self.left = glide
            self.step = (target - self.value) / F(glide)

    def advance(self):
        if self.left <= 0:
            return False
        self.left -= 1
        self.value = self.target if self.left == 0 else self.value + self.step
        return True


def pan_gains(p):
    mono = (F(0.5) * p + F(0.5)) * HALF_PI
    stereo = (p if p > 0 else p + F(1)) * HALF_PI
    return (F(math.cos(float(mono))), F(math.sin(float(mono))), F(math.cos(float(stereo))), F(math.sin(float(stereo))))


class Drums:
    def __init__(self, rate, params, kit):
        self.sr = F(rate)
        self.p = dict(DRUM_DEFAULTS, **params)
        self.kit = load_record(kit) if kit else None
        self.hits = []
        self.ctl = Controllers()
        self.master = Smoother()
        self.vol = [Smoother() for _ in range(5)]
        self.pan = [Smoother() for _ in range(5)]
        self.gains = [(F(1), F(1), F(1), F(1))] * 5
        fc = min(0.45 * rate, 18000.0)
        k = math.tan(math.pi * fc / rate)
        n = 1.0 / (1.0 + math.sqrt(2.0) * k + k * k)
        c = (k * k * n, 2 * k * k * n, k * k * n, 2 * (k * k - 1) * n, (1 - math.sqrt(2.0) * k + k * k) * n)
        self.left = Biquad(*c)
        self.right = Biquad(*c)

    def block_setup(self, n):
        sr = self.sr
        self.steal = max(1, int(F(0.005) * sr))
        g = float(F(0.005) * sr)
        self.glide = max(1, int(math.floor(g + 0.5)))
        self.choke = max(1, int(F(0.03) * sr))
        self.vs = F(self.p["velocitySensitivity"]) * F(0.01)
        for i, name in enumerate(GROUPS):
            self.vol[i].set(F(self.p[name + "Volume"]) * F(0.01), self.glide)
            was = self.pan[i].init
            self.pan[i].set(F(self.p[name + "Pan"]) * F(0.01), self.glide)
            if not was:
                self.gains[i] = pan_gains(self.pan[i].value)
        self.master.set(F(self.p["masterVolume"]) * F(0.01), self.glide)

    @staticmethod
    def start_fade(h, samples):
        h["fsg"] = F(h["fc"]) * h["fsg"] / F(h["fl"]) if h["fading"] else F(1)
        h["fc"] = h["fl"] = samples
        h["fading"] = True

    def note_on(self, m, v):
        if m not in KEYS or self.kit is None:
            return
        piece, ratio = KEYS[m]
        zone = None
        for z in self.kit["zones"]:
            if z[0] == piece:
                zone = z
        if zone is None:
            return
        if piece == 2:
            for h in self.hits:
                if h["open"] and not (h["fin"] or h["stolen"] or h["choked"]):
                    self.start_fade(h, self.choke)
                    h["choked"] = True
        if len(self.hits) >= 64:
            self.hits = [h for h in self.hits if not h["fin"]]
        ringing = [h for h in self.hits if not h["fin"] and not h["stolen"]]
        stolen = sum(1 for h in self.hits if h["stolen"] and not h["fin"])
        choked = [h for h in ringing if h["choked"]]
        cand = choked[0] if choked else (ringing[0] if ringing else None)
        if len(ringing) >= 32 and cand is not None:
            self.start_fade(cand, self.steal)
            cand["stolen"] = True
            stolen += 1
        if stolen >= 33:
            for i, h in enumerate(self.hits):
                if h["stolen"] and not h["fin"]:
                    del self.hits[i]
                    break
        if len(self.hits) >= 64:
            del self.hits[0]
        peak = float(np.max(np.abs(zone[2])))
        zg = F(1) if F(peak) < F(0.0001) else max(F(1), F(0.9) / F(peak))
        rate = float(self.sr)
        cutoff = min(rate / 2, 2000 + 18000 * (v / 127.0))
        w = cutoff / rate
        if w >= 0.5:
            c = (1, 0, 0, 0, 0)
        else:
            om = 2 * math.pi * w
            alpha = math.sin(om) / 2.169601616
            a0 = 1 + alpha
            c = ((1 - math.cos(om)) / 2 / a0, (1 - math.cos(om)) / a0, (1 - math.cos(om)) / 2 / a0,
                 -2 * math.cos(om) / a0, (1 - alpha) / a0)
        self.hits.append({"piece": piece, "zone": zone, "pos": 0.0, "inc": ratio * zone[1] / rate,
                          "gain": ((F(v) / F(127)) * self.vs + F(1) - self.vs) * zg, "stereo": zone[2].shape[0] >= 2,
                          "lf": Biquad(*c), "rf": Biquad(*c), "fsg": F(1), "fc": 0, "fl": 1, "fading": False,
                          "choked": False, "stolen": False, "fin": False, "open": piece == 3})

    def sample(self, events):
        for ev in events:
            status, d1, d2 = ev[1:]
            kind = status & 0xF0
            if kind == 0xE0 or (kind == 0xB0 and d1 not in (120, 123)):
                # Drums follow volume and expression only.
                if kind == 0xB0 and d1 in (7, 11, 121):
                    if d1 == 121:
                        self.ctl.expression = 127
                        self.ctl.ramp(self.ctl.gain_of(self.ctl.volume, 127), self.sr)
                    else:
                        self.ctl.handle(status, d1, d2, self.sr)
            elif kind == 0x90 and d2 > 0:
                self.note_on(d1, d2)
        for i in range(5):
            self.vol[i].advance()
            if self.pan[i].advance():
                self.gains[i] = pan_gains(self.pan[i].value)
        self.master.advance()
        L = F(0)
        R = F(0)
        for h in self.hits:
            if h["fin"]:
                continue
            data = h["zone"][2]
            frames = data.shape[1]
            i0 = int(h["pos"])
            if i0 >= frames:
                h["fin"] = True
                continue
            frac = F(h["pos"] - i0)
            left = h["lf"].process(interpolate(data[0], i0, frac))
            right = h["rf"].process(interpolate(data[1], i0, frac)) if h["stereo"] else F(0)
            h["pos"] += h["inc"]
            g = GROUP_OF_PIECE[h["piece"]]
            amp = h["gain"] * self.vol[g].value
            if h["fading"]:
                running = h["fc"] > 0
                if running:
                    h["fc"] -= 1
                amp = amp * (F(h["fc"]) * h["fsg"] / F(h["fl"]) if running else F(0))
                if h["fc"] == 0:
                    h["fin"] = True
            left = left * amp
            right = right * amp
            mc, ms, sc, ss = self.gains[g]
            if not h["stereo"]:
                L = L + left * mc
                R = R + left * ms
            elif self.pan[g].value <= 0:
                L = L + left + right * sc
                R = R + right * ss
            else:
                L = L + left * sc
                R = R + right + left * ss
            if int(h["pos"]) >= frames:
                h["fin"] = True

        def stage(x, f):
            return soft_limit(f.process(F(math.tanh(float(x * self.master.value * F(3.3))))) * F(0.4))
        L = stage(L, self.left)
        R = stage(R, self.right)
        gain = self.ctl.next_gain()
        L = L * gain
        R = R * gain
        self.ctl.silent = abs(L) < 1e-7 and abs(R) < 1e-7
        return L, R

    def end_block(self):
        self.hits = [h for h in self.hits if not h["fin"]]


# ----------------------------------------------------------------------------------------
def render(case):
    rate = case["rate"]
    n = case["samples"]
    size = case["block"]
    params = case.get("params", {})
    if case["kind"] == "sampler":
        player = Sampler(rate, params, case["slots"])
    else:
        player = Drums(rate, params, case.get("kit"))
    changes = {c["at"]: c["params"] for c in case.get("changes", [])}
    events = sorted(case.get("events", []), key=lambda ev: ev[0])  # stable: arrival order kept
    out = np.zeros((2, n), dtype=np.float32)
    e = 0
    for start in range(0, n, size):
        length = min(size, n - start)
        if start in changes:
            player.p.update(changes[start])
        player.block_setup(length)
        for i in range(length):
            due = []
            while e < len(events) and events[e][0] <= start + i:
                due.append(events[e])
                e += 1
            out[0, start + i], out[1, start + i] = player.sample(due)
        player.end_block()
    return out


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
