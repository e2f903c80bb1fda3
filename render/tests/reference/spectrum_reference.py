"""An independent numpy computation of a track's spectrum report and of the masking between
two tracks, from the stereo samples of WAV files (float32), for the spectrum tests.

usage: spectrum_reference.py LENGTH FILE [FILE]  -> JSON {"reports": [...], "masking": {...}}
LENGTH is the announced length in frames (files shorter than it are padded with silence).
"""
import json
import sys

import numpy as np
import scipy.io.wavfile as wavfile

N, HOP, BINS = 8192, 4096, 4097
BANDS = [("subsonic", 0, 20), ("sub", 20, 60), ("bass", 60, 120), ("upperBass", 120, 250), ("lowMid", 250, 500),
         ("mid", 500, 1000), ("upperMid", 1000, 2000), ("presence", 2000, 4000), ("brilliance", 4000, 8000),
         ("air", 8000, 16000), ("ultra", 16000, -1)]


def db(x):
    return max(-120.0, 10 * np.log10(x)) if x > 0 else -120.0


def band_power(spectrum, low, high, width):
    first = 0 if low <= 0 else max(1, int(np.ceil(low / width - 1e-9)))
    end = BINS if high < 0 else min(int(np.ceil(high / width - 1e-9)), BINS)
    if end > first:
        return spectrum[..., first:end].sum(axis=-1)
    c = np.sqrt(high * max(low, 1e-9)) / width
    i = min(max(int(np.floor(c)), 1), BINS - 2)
    t = min(max(c - i, 0.0), 1.0)
    return (1 - t) * spectrum[..., i] + t * spectrum[..., i + 1]


def third(i):
    return 1000 * 2 ** ((i - 16) / 3)


def analyse(x, length, rate):
    width = rate / N
    x = np.vstack([x[:length], np.zeros((max(0, length - len(x)), 2))]) if length > 0 else np.zeros((0, 2))
    w = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N) / N)

    # The frames: at 8192, 12288, ... pushes, then one closing frame (or one short frame).
    ends = list(range(N, length + 1, HOP))
    frames = []
    for e in ends:
        frames.append((x[e - N:e], w))
    if length > 0 and not ends:
        frames.append((x[:length], w[N - length:]))
    elif ends and ends[-1] < length:
        frames.append((x[length - N:length], w))

    spectra, lows, stereo, low = [], [], np.zeros(3), np.zeros(5)
    k20, k120 = int(np.ceil(20 / width - 1e-9)), int(np.ceil(120 / width - 1e-9))
    for seg, ww in frames:
        h = (ww ** 2).sum()
        pad = N - len(seg)
        L = np.fft.rfft(np.concatenate([np.zeros(pad), ww * seg[:, 0]]))
        R = np.fft.rfft(np.concatenate([np.zeros(pad), ww * seg[:, 1]]))
        s = np.full(BINS, 2 / (h * N)); s[0] = s[-1] = 1 / (h * N)
        P = (np.abs(L) ** 2 + np.abs(R) ** 2) * s / 2
        spectra.append(P)
        sel = slice(k20, BINS)
        stereo += [(s * np.real(L * np.conj(R)))[sel].sum(), (s * np.abs(L) ** 2)[sel].sum(), (s * np.abs(R) ** 2)[sel].sum()]
        ls = slice(k20, k120)
        low += [(s * np.real(L * np.conj(R)))[ls].sum(), (s * np.abs(L) ** 2)[ls].sum(), (s * np.abs(R) ** 2)[ls].sum(),
                (s * np.abs(L + R) ** 2)[ls].sum(), (s * np.abs(L - R) ** 2)[ls].sum()]
    spectra = np.array(spectra).reshape(-1, BINS)
    F = max(1, len(spectra))
    A = spectra.sum(axis=0) / F if len(spectra) else np.zeros(BINS)
    T = A.sum()
    power = spectra.sum(axis=1)
    active = np.nonzero((power > 0) & (power >= (power.max() if len(power) else 0) * 0.001))[0]

    report = {"durationSeconds": length / rate}
    energy = (x ** 2).sum()
    report["rmsDb"] = db(energy / (2 * length)) if length > 0 else -120.0
    peak = np.abs(x).max() if length > 0 else 0.0
    report["samplePeakDb"] = db(peak * peak)
    report["crestDb"] = report["samplePeakDb"] - report["rmsDb"]
    report["clippedSampleCount"] = int((np.abs(x) >= 1).sum())

    bands = []
    for name, lo, hi in BANDS:
        p = float(band_power(A, lo, hi, width))
        burst = None
        if len(active):
            v = np.sort(band_power(spectra[active], lo, hi, width))
            n = len(v)
            med = v[min(max(int(np.floor(0.5 * (n - 1) + 0.5)), 0), n - 1)]
            high = v[min(max(int(np.floor(0.95 * (n - 1) + 0.5)), 0), n - 1)]
            burst = min(60.0, 10 * np.log10(high / med)) if med > 0 else None
        bands.append({"band": name, "levelDb": db(p), "sharePct": p * 100 / T if T > 0 else 0.0, "burstDb": burst})
    report["bands"] = bands

    thirds = np.array([float(band_power(A, third(i) * 2 ** (-1 / 6), third(i) * 2 ** (1 / 6), width)) for i in range(30)])
    report["thirdOctave"] = [{"centerHz": third(i), "levelDb": db(thirds[i])} for i in range(30)]

    k = np.arange(BINS)
    above = A[k20:]
    report["centroidHz"] = float((k[k20:] * width * above).sum() / above.sum()) if T > 0 and above.sum() > 0 else None
    k16 = min(int(np.ceil(16000 / width - 1e-9)), BINS)
    seg = A[k20:k16]
    report["flatness"] = float(np.exp(np.log(np.maximum(seg, 1e-30)).mean()) / seg.mean()) if T > 0 and seg.sum() > 0 else None
    report["topEndHz"] = third(max(i for i in range(30) if thirds[i] >= thirds.max() * 1e-4)) if thirds.max() > 0 else None

    # Peaks on the 1/24-octave grid.
    peaks = []
    if T > 0:
        centres = 30 * 2 ** (np.arange(218) / 24)
        V = np.array([db(float(band_power(A, c * 2 ** (-1 / 12), c * 2 ** (1 / 12), width))) for c in centres])
        floor = V.max() - 45
        cands = []
        for b in range(1, 217):
            if V[b] > V[b - 1] and V[b] >= V[b + 1] and V[b] >= floor:
                sides = []
                for d in (-1, 1):
                    idx = [b + d * m for m in range(5, 25) if 0 <= b + d * m < 218]
                    sides.append(np.median(V[idx]) if idx else -np.inf)
                prom = V[b] - max(sides)
                if prom >= 5:
                    cands.append((b, prom))
        cands.sort(key=lambda c: -c[1])
        chosen = []
        for b, prom in cands:
            if len(chosen) < 5 and all(abs(b - c) >= 8 for c, _ in chosen):
                chosen.append((b, prom))
        semis = np.array([band_power(spectra, 20 * 2 ** (i / 12), 20 * 2 ** ((i + 1) / 12), width) for i in range(120)]).T
        for b, prom in chosen:
            den = V[b - 1] - 2 * V[b] + V[b + 1]
            delta = min(max(0.5 * (V[b - 1] - V[b + 1]) / den, -0.5), 0.5) if den != 0 else 0.0
            f = 30 * 2 ** ((b + delta) / 24)
            thr = V[b] - 3
            j = b
            while j + 1 <= 217 and V[j + 1] > thr and V[j + 1] <= V[j]:
                j += 1
            up = j + (V[j] - thr) / (V[j] - V[j + 1]) if j + 1 <= 217 and V[j + 1] <= thr else j
            j = b
            while j - 1 >= 0 and V[j - 1] > thr and V[j - 1] <= V[j]:
                j -= 1
            lo = j - (V[j] - thr) / (V[j] - V[j - 1]) if j - 1 >= 0 and V[j - 1] <= thr else j
            wdt = 30 * 2 ** (up / 24) - 30 * 2 ** (lo / 24)
            pers = 0.0
            s_ = int(np.floor(12 * np.log2(f / 20)))
            if len(active) and 0 <= s_ < 120:
                count = 0
                for fr in active:
                    S = semis[fr]
                    nb = [S[s_ + d] for d in (-4, -3, -2, 2, 3, 4) if 0 <= s_ + d < 120]
                    pk = max(S[i] if 0 <= i < 120 else 0.0 for i in (s_ - 1, s_, s_ + 1))
                    if nb and pk > 0 and pk >= 2 * np.median(nb):
                        count += 1
                pers = count * 100 / len(active)
            peaks.append({"frequencyHz": f, "levelDb": V[b], "prominenceDb": prom, "q": f / wdt if wdt > 0 else 0.0, "persistencePct": pers})
    report["peaks"] = peaks

    C, PL, PR = stereo
    corr = float(np.clip(C / np.sqrt(PL * PR), -1, 1)) if PL > 0 and PR > 0 else (0.0 if PL > 0 or PR > 0 else None)
    lp = (low[1] + low[2]) / 2 / F
    silent = not lp > 0 or db(lp) <= -80
    report["stereo"] = {
        "correlation": corr,
        "lowEndCorrelation": None if silent else (float(np.clip(low[0] / np.sqrt(low[1] * low[2]), -1, 1)) if low[1] > 0 and low[2] > 0 else 0.0),
        "lowEndSideToMidDb": None if silent else (float(np.clip(10 * np.log10(max(low[4], 1e-30) / low[3]), -120, 120)) if low[3] > 0 else (120.0 if low[4] > 0 else -120.0)),
    }

    eb = max(1, int(round(rate / 100)))
    nb = max(1, -(-length // eb))
    E = np.zeros(nb)
    for b in range(nb):
        m = min(eb, length - b * eb)
        E[b] = (x[b * eb:b * eb + m] ** 2).sum() / (2 * m) if m >= 1 else 0.0
    tail = {"lastLoudSeconds": None, "toMinus60Seconds": None}
    if E.max() > 0:
        last = max(np.nonzero(E >= E.max() * 0.01)[0])
        tail["lastLoudSeconds"] = last * 0.01
        later = [c for c in range(last + 1, nb) if E[c] <= E[last] * 1e-6]
        tail["toMinus60Seconds"] = (later[0] - last) * 0.01 if later else None
    report["tail"] = tail
    thirds_per_frame = np.array([band_power(spectra, third(i) * 2 ** (-1 / 6), third(i) * 2 ** (1 / 6), width) for i in range(30)]).T
    return report, thirds_per_frame.reshape(-1, 30)


def masking(ta, tb):
    F = min(len(ta), len(tb))
    A, B = ta[:F], tb[:F]
    O = np.minimum(A, B)
    SA, SB, Oi = A.sum(), B.sum(), O.sum()
    if F == 0 or min(SA, SB) <= 0:
        return {"overlapScore": None, "quieterCoveredPct": None, "bands": []}
    per = O.sum(axis=0)
    order = sorted([i for i in range(30) if per[i] > 0], key=lambda i: -per[i])[:3]
    return {"overlapScore": Oi / (SA + SB - Oi), "quieterCoveredPct": min(100.0, Oi * 100 / min(SA, SB)),
            "bands": [{"centerHz": third(i), "overlapPct": per[i] * 100 / Oi, "levelDbA": db(A[:, i].sum() / F), "levelDbB": db(B[:, i].sum() / F)} for i in order]}


def main():
    length = int(sys.argv[1])
    results, thirds = [], []
    for path in sys.argv[2:]:
        rate, data = wavfile.read(path)
        report, t = analyse(data.astype(np.float64).reshape(len(data), -1)[:, :2], length, rate)
        results.append(report)
        thirds.append(t)
    out = {"reports": results}
    if len(thirds) == 2:
        out["masking"] = masking(*thirds)
    print(json.dumps(out, default=float))


main()
