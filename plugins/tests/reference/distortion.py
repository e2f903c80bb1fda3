"""The overdrive, the tape saturation and the bitcrusher, computed in double precision
from their published behaviour, and harmonic levels as a listener measures them.

Usage: distortion.py cases.json
Each case names raw float32 input and output audio (channels x n, channel-major), the
sample rate, the "effect" ("OVERDRIVE", "TAPE_SATURATION", "BITCRUSHER") and its
"params" (fixed for the whole render). By "kind":
- "model": prints the largest absolute difference from the model;
- "harmonics": prints, for harmonics 2..5 of "fundamental" Hz in the left channel, their
  level in dB relative to the fundamental, measured in the output ("<name>/got/<k>") and
  in the model's output ("<name>/model/<k>"), from a Blackman-Harris windowed FFT over the
  last second.
"""
import json
import math
import sys

import numpy as np
from scipy.signal import lfilter
from scipy.signal.windows import blackmanharris

DEFAULTS = {
    "OVERDRIVE": {"drive": 50, "tone": 5000, "character": 1, "output": 0, "mix": 100},
    "TAPE_SATURATION": {"drive": 30, "character": 1, "warmth": 50, "output": 0, "mix": 100},
    "BITCRUSHER": {"bitDepth": 8, "sampleRateReduction": 1, "mix": 100},
}


def low_pass(x, cutoff, rate):
    cutoff = min(cutoff, 0.49 * rate)
    n = 1 / math.tan(math.pi * cutoff / rate)
    c = 1 / (1 + math.sqrt(2) * n + n * n)
    return lfilter([c, 2 * c, c], [1, 2 * c * (1 - n * n), c * (1 - math.sqrt(2) * n + n * n)], x)


def gain(db):
    return 0.0 if db <= -100 else 10 ** (db / 20)


def overdrive(x, p, rate):
    driven = x * (1 + p["drive"] / 100 * 10)
    if p["character"] <= 0.5:
        shaped = np.tanh(driven)
    elif p["character"] < 1.5:
        shaped = np.where(driven > 0, np.tanh(driven), np.tanh(1.5 * driven) / 1.5)
    else:
        shaped = np.clip(driven, -1, 1)
    r = math.exp(-10 * math.pi / rate)
    wet = low_pass(lfilter([1, -1], [1, -r], shaped), p["tone"], rate)
    m = p["mix"] / 100
    return x * (1 - m) + wet * gain(p["output"]) * m


def tape(x, p, rate):
    driven = x * (1 + p["drive"] / 100 * 5)
    if p["character"] > 0.5:
        shaped = np.where(driven > 0, np.tanh(driven), np.tanh(1.2 * driven) / 1.2)
    else:
        shaped = np.tanh(driven)
    m = p["mix"] / 100
    blended = x * (1 - m) + shaped * gain(p["output"]) * m
    return low_pass(blended, (1 - p["warmth"] / 100) * 19000 + 1000, rate)


def bitcrusher(x, p, rate):
    scale = 2.0 ** (int(p["bitDepth"]) - 1)
    hold = int(p["sampleRateReduction"])
    quantised = np.clip(np.sign(x) * np.floor(np.abs(x) * scale + 0.5), -scale, scale - 1) / scale
    # A new value on every hold-th sample, counting from the first after preparation; 0 before.
    index = ((np.arange(x.shape[1]) + 1) // hold) * hold - 1
    held = np.where(index >= 0, quantised[:, np.maximum(index, 0)], 0.0)
    m = p["mix"] / 100
    return x * (1 - m) + held * m


MODELS = {"OVERDRIVE": overdrive, "TAPE_SATURATION": tape, "BITCRUSHER": bitcrusher}


def harmonics(y, rate, fundamental):
    tail = y[-int(rate):]
    spectrum = np.abs(np.fft.rfft(tail * blackmanharris(tail.size)))
    freqs = np.fft.rfftfreq(tail.size, 1 / rate)

    def level(hz):
        k = int(np.argmin(np.abs(freqs - hz)))
        return 20 * np.log10(spectrum[k - 3:k + 4].max() + 1e-300)

    base = level(fundamental)
    return {k: level(k * fundamental) - base for k in range(2, 6)}


def main():
    result = {}
    for case in json.load(open(sys.argv[1])):
        channels, rate = case["channels"], case["rate"]
        x = np.fromfile(case["input"], dtype=np.float32).astype(np.float64).reshape(channels, -1)
        y = np.fromfile(case["output"], dtype=np.float32).astype(np.float64).reshape(channels, -1)
        params = dict(DEFAULTS[case["effect"]], **case["params"])
        model = MODELS[case["effect"]](x, params, rate)
        if case.get("kind", "model") == "model":
            result[case["name"]] = float(np.max(np.abs(model - y)))
        else:
            for k, db in harmonics(y[0], rate, case["fundamental"]).items():
                result[f"{case['name']}/got/{k}"] = db
            for k, db in harmonics(model[0], rate, case["fundamental"]).items():
                result[f"{case['name']}/model/{k}"] = db
    print(json.dumps(result))


if __name__ == "__main__":
    main()
