"""Expected magnitude responses of the equaliser's bands, designed independently in double
precision: the cookbook bell and shelves, scipy's Butterworth pass filters of order 1 to 4
and the notch.

Usage: eq.py cases.json
Each case gives a raw float32 impulse response (channel 0 of "output", 65536 samples), the
sample rate, and the band it tests: "kind" ("bell", "lowShelf", "highShelf", "highPass",
"lowPass", "notch"), "frequency", "gain" (dB), "q" and "order". Prints, per case, the
largest difference in dB over 200 log-spaced frequencies from 20 Hz to 20 kHz (below the
Nyquist frequency) where the expected magnitude is above -20 dB ("<name> passband") and
where it lies between -50 and -20 dB ("<name> stop band").
"""
import json
import sys

import numpy as np
from scipy.signal import butter, freqz


def designed_frequency(f, rate):
    return min(min(max(f, 20.0), 20000.0), 0.49 * rate)


def cookbook(kind, f, gain_db, q, rate):
    a = np.sqrt(max(10 ** (gain_db / 20), 1e-15))
    w = 2 * np.pi * f / rate
    cw, sw = np.cos(w), np.sin(w)
    if kind == "bell":
        alpha = sw / (2 * q)
        b = [1 + alpha * a, -2 * cw, 1 - alpha * a]
        den = [1 + alpha / a, -2 * cw, 1 - alpha / a]
    else:
        q = min(q, 2.0)
        beta = sw * np.sqrt(a) / q
        if kind == "lowShelf":
            b = [a * ((a + 1) - (a - 1) * cw + beta), 2 * a * ((a - 1) - (a + 1) * cw), a * ((a + 1) - (a - 1) * cw - beta)]
            den = [(a + 1) + (a - 1) * cw + beta, -2 * ((a - 1) + (a + 1) * cw), (a + 1) + (a - 1) * cw - beta]
        else:
            b = [a * ((a + 1) + (a - 1) * cw + beta), -2 * a * ((a - 1) + (a + 1) * cw), a * ((a + 1) + (a - 1) * cw - beta)]
            den = [(a + 1) - (a - 1) * cw + beta, 2 * ((a - 1) - (a + 1) * cw), (a + 1) - (a - 1) * cw - beta]
    return b, den


def notch(f, q, rate):
    n = 1 / np.tan(np.pi * f / rate)
    c = 1 / (1 + n / q + n * n)
    return [c * (1 + n * n), 2 * c * (1 - n * n), c * (1 + n * n)], [1.0, 2 * c * (1 - n * n), c * (1 - n / q + n * n)]


def expected_db(case, freqs):
    rate = case["rate"]
    f = designed_frequency(case["frequency"], rate)
    kind = case["kind"]
    if kind in ("highPass", "lowPass"):
        b, a = butter(case["order"], f, btype="highpass" if kind == "highPass" else "lowpass", fs=rate)
    elif kind == "notch":
        b, a = notch(f, case["q"], rate)
    else:
        b, a = cookbook(kind, f, case["gain"], case["q"], rate)
    _, h = freqz(b, a, worN=freqs, fs=rate)
    return 20 * np.log10(np.maximum(np.abs(h), 1e-300))


def main():
    result = {}
    for case in json.load(open(sys.argv[1])):
        rate = case["rate"]
        response = np.fromfile(case["output"], dtype=np.float32).astype(np.float64).reshape(case["channels"], -1)[0]
        spectrum = np.fft.rfft(response, 65536)
        bins = np.unique(np.round(np.geomspace(20, min(20000, 0.49 * rate), 200) * 65536 / rate).astype(int))
        freqs = bins * rate / 65536
        got = 20 * np.log10(np.maximum(np.abs(spectrum[bins]), 1e-300))
        want = expected_db(case, freqs)
        difference = np.abs(got - want)
        passing = want > -20
        stopping = ~passing & (want > -50)
        result[case["name"] + " passband"] = float(np.max(difference[passing], initial=0.0))
        result[case["name"] + " stop band"] = float(np.max(difference[stopping], initial=0.0))
    print(json.dumps(result))


if __name__ == "__main__":
    main()
