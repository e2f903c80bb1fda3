"""The region tempo estimate in numpy, written independently from the description of the
estimator: a streaming Kaiser-sinc resampler to 22050 Hz, 40-band spectral flux onsets,
autocorrelation with a 120 bpm prior, refinement through multiples and the octave decision.

    tempo_reference.py estimate FILE        prints the tempo or "none"
    tempo_reference.py drums BPM FILE [16]  writes a 20 s drum loop (44.1 kHz mono)
    tempo_reference.py loops FOLDER BPM[:16]...  writes drum loops and prints "BPM estimate" for each
    tempo_reference.py chords ROOT MODE WAV RAW   writes a chord progression in a key
"""
import sys
import numpy as np
import scipy.io.wavfile as wavfile
import scipy.signal as signal

RATE = 22050.0
FRAMES_TO_BPM = 60.0 * 22050.0 / 256.0


def read_mono(path):
    rate, data = wavfile.read(path)
    if data.dtype == np.int16:
        data = data.astype(np.float32) / 32768.0
    elif data.dtype == np.int32:
        data = data.astype(np.float32) / 2147483648.0
    data = data.astype(np.float32)
    if data.ndim > 1:
        data = (data.astype(np.float64).sum(axis=1) * (1.0 / data.shape[1])).astype(np.float32)
    return float(rate), data


def resample(x, rate):
    if rate == RATE:
        return x.astype(np.float64)
    step = rate / RATE
    cutoff = 0.91 * min(1.0, RATE / rate)
    t = np.arange(32) - 15.0
    p = np.arange(513)[:, None] / 512.0
    xs = t[None, :] - p
    window = np.where(np.abs(xs) < 16, np.i0(8.6 * np.sqrt(np.clip(1 - (xs / 16) ** 2, 0, None))) / np.i0(8.6), 0.0)
    with np.errstate(invalid="ignore", divide="ignore"):
        kernel = np.where(xs != 0, np.sin(np.pi * cutoff * xs) / (np.pi * xs), cutoff)
    table = (window * kernel).astype(np.float32).astype(np.float64)
    count = int(round(len(x) * RATE / rate))
    j = np.arange(count)
    position = j * step
    k = np.floor(position).astype(np.int64)
    phase = np.round((position - k) * 512).astype(np.int64)
    padded = np.concatenate([np.zeros(15), x.astype(np.float64), np.zeros(40)])
    out = np.zeros(count)
    for tap in range(32):
        out += table[phase, tap] * padded[k + tap]
    return out.astype(np.float32)


def band_edges():
    i = np.arange(41)
    hz = 30.0 * (11000.0 / 30.0) ** (i / 40.0)
    return np.clip(np.array([int(np.floor(v * 2048 / RATE + 0.5)) for v in hz]), 1, 1024)


def onsets(x):
    edges = band_edges()
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(2048) / 2048)
    frames = 1 + (len(x) - 2048) // 256 if len(x) >= 2048 else 0
    signals = np.zeros((4, frames))
    previous = None
    for f in range(frames):
        spectrum = np.fft.fft(x[f * 256:f * 256 + 2048].astype(np.float64) * window)
        power = np.abs(spectrum) ** 2
        values = np.array([max(-8.0, np.log10(power[edges[b]:max(edges[b], edges[b + 1] - 1) + 1].sum() + 1e-10)) for b in range(40)])
        if previous is not None:
            rise = np.maximum(0.0, values - previous)
            signals[:, f] = [rise.sum(), rise[:12].sum(), rise[12:30].sum(), rise[30:].sum()]
        previous = values
    return signals


def minus_local_mean(x):
    n = len(x)
    prefix = np.concatenate([[0.0], np.cumsum(x)])
    i = np.arange(n)
    lo = np.maximum(0, i - 21)
    hi = np.minimum(n - 1, i + 21)
    return np.maximum(0.0, x - (prefix[hi + 1] - prefix[lo]) / (hi - lo + 1))


def smooth(x):
    padded = np.concatenate([[0.0], x, [0.0]])
    return 0.25 * padded[:-2] + 0.5 * padded[1:-1] + 0.25 * padded[2:]


def unit_mean(x):
    y = smooth(x)
    m = y.mean() if len(y) else 0.0
    return y / m if m > 0 else y


class Fold:
    def __init__(self, x, period):
        n = len(x)
        count = max(4, int(np.ceil(2 * period)))
        self.width = period / count
        self.bins = np.zeros(count)
        for j in range(count):
            f = j * self.width
            if f >= n - 1:
                continue
            points = np.arange(f, n - 1, period)
            whole = np.floor(points).astype(np.int64)
            frac = points - whole
            self.bins[j] = ((1 - frac) * x[whole] + frac * x[whole + 1]).mean()

    def peak(self, t, below, above):
        count = len(self.bins)
        lo = int(np.floor((t - below) / self.width))
        hi = int(np.ceil((t + above) / self.width))
        return max(0.0, max(self.bins[((i % count) + count) % count] for i in range(lo, hi + 1)))


def evidence(inputs, P):
    all_, low, low_mid, high = inputs
    bar = Fold(all_, 4 * P)
    w = 0.01 * 4 * P
    o, best = 0.0, 0.0
    j = 0
    while j * bar.width < P and j < len(bar.bins):
        phase = j * bar.width
        s = sum(bar.peak(phase + k * P, w, w) for k in range(4))
        if s > best:
            best, o = s, phase
        j += 1

    def beats(sig):
        fold = Fold(sig, 4 * P)
        return [fold.peak(o + k * P, w, w) for k in range(4)]

    b = beats(low)
    m = sum(b) / 4
    e0 = min(b) / m if m > 1e-9 else 0.0
    b = beats(low_mid)
    A, B = b[0] + b[2], b[1] + b[3]
    e1 = min(A, B) / max(A, B) if max(A, B) > 1e-9 else 0.0
    beat = Fold(high, P)
    w = 0.04 * P
    c, best, u, found = 0.0, 0.0, 0.0, False
    j = 0
    while j * beat.width < P / 2 and j < len(beat.bins):
        phase = j * beat.width
        s = beat.peak(phase, w, w) + beat.peak(phase + P / 2, w, w)
        if s > best:
            best, c, found = s, phase, True
        j += 1
    if found:
        u = beat.peak(c + P / 4, w, 0.09 * P) + beat.peak(c + 3 * P / 4, w, 0.09 * P)
    anchor = c + P / 2 if beat.peak(c + P / 2, w, w) > beat.peak(c, w, w) else c
    F = beat.peak(anchor, w, w)
    I = beat.peak(anchor + P / 2, w, 0.17 * P)
    e2 = u / (F + I) if F + I > 0 else 0.0
    e3 = np.log2((FRAMES_TO_BPM / P) / 120.0)
    return e0, e1, e2, e3


def score(e):
    return 2.76 * e[0] + 3.47 * e[1] - 1.34 + 4.0 * e[2] - 4.7 * e[3]


def estimate(rate, x):
    s = onsets(resample(x, rate))
    s = np.array([minus_local_mean(v) for v in s])
    y = smooth(s[0])
    n = len(y)
    if n < 176:
        return None
    M = min(n, 695)
    a = np.array([np.dot(y[:n - lag], y[lag:]) / (n - lag) for lag in range(M - 1)])
    if not a[0] > 1e-12:
        return None
    at = lambda lag: a[lag] if lag <= M - 2 else 0.0
    best, best_score = -1, 0.0
    L = 25
    while L <= 87 and L < M - 2:
        if a[L] >= a[L - 1] and a[L] >= a[L + 1]:
            h = (at(L) + at(2 * L) + at(3 * L) + at(4 * L)) / 4
            g = np.exp(-0.5 * (np.log2((FRAMES_TO_BPM / L) / 120) / 1.5) ** 2)
            if h * g > best_score:
                best, best_score = L, h * g
        L += 1
    if best < 0 or a[best] < 0.15 * a[0] or np.sqrt(max(a[best], 0)) < 2.0:
        return None

    def offset(j):
        l, c, r = a[j - 1], a[j], a[j + 1]
        d = l - 2 * c + r
        return 0.5 * (l - r) / d if abs(d) > 1e-30 else 0.0

    N, W = best + offset(best), 1.0
    for k in range(2, 9):
        t = k * N / W
        if t > 689.0625 or t + 3 > M - 2:
            break
        found, value = -1, -1.0
        for j in range(max(1, int(np.floor(t - 2))), min(M - 3, int(np.ceil(t + 2))) + 1):
            if a[j] >= a[j - 1] and a[j] >= a[j + 1] and a[j] > value:
                found, value = j, a[j]
        if found >= 0:
            N += k * (found + offset(found))
            W += k * k
    T = N / W
    if not T > 0:
        return None
    inputs = (unit_mean(s[0]), unit_mean(s[1]), unit_mean(s[1]) + unit_mean(s[2]), unit_mean(s[3]))
    for _ in range(3):
        bpm = FRAMES_TO_BPM / T
        if 2 * bpm <= 206 and score(evidence(inputs, T / 2)) > 0:
            T /= 2
        elif bpm / 2 >= 58.2 and score(evidence(inputs, T)) < 0:
            T *= 2
        else:
            break
    return FRAMES_TO_BPM / T


def drums(bpm, path, sixteenths):
    rate = 44100
    total = 20 * rate
    out = np.zeros(total)
    rng = np.random.default_rng(int(bpm))
    beat = 60.0 / bpm

    def place(sound, at):
        start = int(round(at * rate))
        end = min(total, start + len(sound))
        if start < total:
            out[start:end] += sound[:end - start]

    # The kick rings on past the next beat, as a real one does, so the low band is not silent
    # when the snare comes.
    t = np.arange(int(0.8 * rate)) / rate
    sweep = 50.0 + 70.0 * np.exp(-t / 0.04)
    kick = 0.9 * np.sin(2 * np.pi * np.cumsum(sweep) / rate) * np.exp(-t / 0.15)
    ts = np.arange(int(0.2 * rate)) / rate
    band = signal.butter(4, [1000, 5000], btype="bandpass", fs=rate, output="sos")
    snare_noise = signal.sosfilt(band, rng.standard_normal(len(ts)))
    snare = (0.15 * np.sin(2 * np.pi * 185 * ts) + 0.6 * snare_noise / np.abs(snare_noise).max()) * np.exp(-ts / 0.05)
    th = np.arange(int(0.05 * rate)) / rate
    hp = signal.butter(4, 7000, btype="highpass", fs=rate, output="sos")
    hat_noise = signal.sosfilt(hp, rng.standard_normal(len(th)))
    hat = 0.3 * hat_noise / np.abs(hat_noise).max() * np.exp(-th / 0.012)

    # A 2 ms rise on every sound, as an instrument has, instead of a click.
    for sound in (kick, snare, hat):
        rise = min(len(sound), int(0.002 * rate))
        sound[:rise] *= np.arange(rise) / rise

    n_beats = int(np.ceil(20.0 / beat))
    for b in range(n_beats):
        at = b * beat
        place(kick if b % 2 == 0 else snare, at)
        for sub in range(4 if sixteenths else 2):
            place(hat, at + sub * beat / (4 if sixteenths else 2))
    out /= max(1.0, np.abs(out).max() / 0.9)
    wavfile.write(path, rate, (out * 32767).astype(np.int16))


def chords(root, minor, path, raw_path):
    """Eight chords of additive tones (six harmonics, 2 s each), I-IV-V-I-vi-IV-V-I or
    i-iv-V-i-VI-iv-V-i, rooted on pitch class `root`; a WAV and the same as raw floats."""
    rate = 44100
    major_degrees = [(0, 4, 7), (5, 9, 12), (7, 11, 14), (0, 4, 7), (9, 12, 16), (5, 9, 12), (7, 11, 14), (0, 4, 7)]
    minor_degrees = [(0, 3, 7), (5, 8, 12), (7, 11, 14), (0, 3, 7), (8, 12, 15), (5, 8, 12), (7, 11, 14), (0, 3, 7)]
    t = np.arange(2 * rate) / rate
    envelope = np.minimum(1.0, np.minimum(t / 0.02, (2.0 - t) / 0.05))
    pieces = []
    for degrees in (minor_degrees if minor else major_degrees):
        chord = np.zeros_like(t)
        notes = [48 + root + degrees[0] - 12] + [60 + root + d for d in degrees]
        for note in notes:
            f0 = 440.0 * 2 ** ((note - 69) / 12)
            for h in range(1, 7):
                chord += np.sin(2 * np.pi * f0 * h * t) / h
        pieces.append(chord * envelope)
    out = np.concatenate(pieces)
    out = (0.8 * out / np.abs(out).max()).astype(np.float32)
    wavfile.write(path, rate, out)
    out.tofile(raw_path)


if __name__ == "__main__":
    if sys.argv[1] == "estimate":
        result = estimate(*read_mono(sys.argv[2]))
        print("none" if result is None else "%.6f" % result)
    elif sys.argv[1] == "loops":
        # loops FOLDER BPM[:16] ...: writes drums<BPM>.wav for each and prints "<BPM> <estimate>"
        for spec in sys.argv[3:]:
            bpm, _, sixteenths = spec.partition(":")
            path = "%s/drums%s.wav" % (sys.argv[2], bpm)
            drums(float(bpm), path, sixteenths == "16")
            result = estimate(*read_mono(path))
            print(bpm, "none" if result is None else "%.6f" % result, flush=True)
    elif sys.argv[1] == "drums":
        drums(float(sys.argv[2]), sys.argv[3], len(sys.argv) > 4)
    elif sys.argv[1] == "chords":
        chords(int(sys.argv[2]), sys.argv[3] == "minor", sys.argv[4], sys.argv[5])
