"""numpy measurements the region job tests compare the program's files with.

    freqs FILE                       the strongest frequency of each channel, Hz
    frames FILE                      the frame count
    rmsdiff A B TAIL                 RMS of A - B in dBFS, the last TAIL frames left out
    maxpeak FILE                     the largest absolute sample
    invert SRC OUT FIRST COUNT       "ok" when OUT is -1 x SRC[FIRST:FIRST+COUNT] step for step
    export SRC OUT FIRST COUNT       "ok" when OUT is SRC[FIRST:FIRST+COUNT] rounded to 24 bits
    peaks SRC JSON OFFSET LOOP START DUR COUNT
                                     "ok" when the peaks file holds numpy's min and max per bucket
    waveform SRC JSON FIRST COUNT PER CHANNEL
                                     "ok" when the amplitudes follow the larger-magnitude rule
    loudness SRC JSON FIRST LOOPFRAMES TOTAL PERBIN
                                     the largest dB difference of the bins and totals
    onsets FILE                      onset times (s) of clicks: where the envelope first passes half its peak
"""
import json
import sys
import numpy as np
import scipy.io.wavfile as wavfile


def read(path):
    """Samples as float64 (channels last) at the program's reading scale, and the raw integers."""
    rate, data = wavfile.read(path)
    raw = data.reshape(len(data), -1)
    if data.dtype == np.int16:
        return rate, raw.astype(np.float64) / 32768.0, raw
    if data.dtype == np.int32:
        return rate, raw.astype(np.float64) / 2147483648.0, raw
    return rate, raw.astype(np.float64), raw


def as_float32(x):
    return x.astype(np.float32).astype(np.float64)


def strongest(x, rate):
    n = len(x)
    spectrum = np.abs(np.fft.rfft(x * np.hanning(n)))
    k = int(np.argmax(spectrum[1:-1])) + 1
    a, b, c = np.log(spectrum[k - 1:k + 2] + 1e-30)
    offset = 0.5 * (a - c) / (a - 2 * b + c)
    return (k + offset) * rate / n


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "freqs":
        rate, x, _ = read(args[0])
        print(" ".join("%.3f" % strongest(x[:, c], rate) for c in range(x.shape[1])))
    elif command == "frames":
        print(len(read(args[0])[1]))
    elif command == "maxpeak":
        print("%.6f" % np.abs(read(args[0])[1]).max())
    elif command == "rmsdiff":
        a, b = read(args[0])[1], read(args[1])[1]
        n = min(len(a), len(b)) - int(args[2])
        d = a[:n] - b[:n]
        print("%.3f" % (20 * np.log10(np.sqrt(np.mean(d ** 2)) + 1e-30)))
    elif command in ("invert", "export"):
        _, _, src = read(args[0])
        _, out_float, out = read(args[1])
        first, count = int(args[2]), int(args[3])
        window = src[first:first + count]
        if command == "invert":
            if src.dtype.kind == "f":
                ok = out.dtype == src.dtype and np.array_equal(out, -window)
            else:
                steps = window.astype(np.int64) // 256
                expected = np.clip(-steps, -8388608, 8388607)
                ok = out.dtype == np.int32 and np.array_equal(out.astype(np.int64) // 256, expected)
        else:
            _, wf, _ = read(args[0])
            expected = np.clip(np.round(as_float32(wf[first:first + count]) * 8388608.0), -8388608, 8388607)
            ok = out.dtype == np.int32 and np.array_equal(out.astype(np.int64) // 256, expected.astype(np.int64))
        print("ok" if ok and len(out) == len(window) else "different %d %d" % (len(out), len(window)))
    elif command == "peaks":
        rate, x, _ = read(args[0])
        x = as_float32(x)
        peaks = json.load(open(args[1]))
        offset, loop, start, duration, count = float(args[2]), float(args[3]), float(args[4]), float(args[5]), int(args[6])
        first = int(np.floor(offset * rate))
        count_samples = int(np.ceil(duration * rate))
        loop_samples = int(np.floor(loop * rate + 0.5))
        positions = np.arange(count_samples) + int(np.floor(start * rate))
        index = first + (positions % loop_samples if loop_samples >= 1 else positions)
        padded = np.concatenate([x, np.zeros((max(0, index.max() + 1 - len(x)), x.shape[1]))]) if len(index) else x
        window = padded[index]
        per = max(1, -(-count_samples // max(count, 1)))
        ok = True
        for c, name in ((0, "left"), (1, "right")):
            if c >= x.shape[1]:
                ok = ok and "rightMins" not in peaks
                continue
            mins = [window[i:i + per, c].min() for i in range(0, count_samples, per)]
            maxes = [window[i:i + per, c].max() for i in range(0, count_samples, per)]
            ok = ok and np.array_equal(np.array(peaks[name + "Mins"]), mins) and np.array_equal(np.array(peaks[name + "Maxes"]), maxes)
        print("ok" if ok else "different")
    elif command == "waveform":
        rate, x, _ = read(args[0])
        x = as_float32(x)
        data = json.load(open(args[1]))
        first, count, per, channel = int(args[2]), int(args[3]), int(args[4]), args[5]
        window = x[first:first + count]
        if channel == "left":
            window = window[:, :1]
        elif channel == "right":
            window = window[:, 1:2] if x.shape[1] >= 2 else window[:, :1]
        expected = []
        for i in range(0, len(window), per):
            best = None
            for c in range(window.shape[1]):
                lo, hi = window[i:i + per, c].min(), window[i:i + per, c].max()
                extreme = lo if -lo > hi else hi
                if best is None or abs(extreme) > abs(best):
                    best = extreme
            expected.append(best)
        print("ok" if np.array_equal(np.array(data["amplitudes"]), np.array(expected)) else "different")
    elif command == "loudness":
        rate, x, _ = read(args[0])
        x = as_float32(x)
        data = json.load(open(args[1]))
        first, loop, total, per = int(args[2]), int(args[3]), int(args[4]), int(args[5])
        positions = np.arange(total)
        index = first + (positions % loop if loop > 0 else positions)
        padded = np.concatenate([x, np.zeros((max(0, index.max() + 1 - len(x)), x.shape[1]))])
        window = padded[index]
        db = lambda v: -100.0 if v <= 0 else max(-100.0, 20 * np.log10(v))
        rms, peak = [], []
        for i in range(0, total, per):
            b = window[i:i + per]
            rms.append(db(np.sqrt(np.mean(b ** 2))))
            peak.append(db(np.abs(b).max()))
        worst = max(np.abs(np.array(data["rmsDb"]) - rms).max(), np.abs(np.array(data["peakDb"]) - peak).max(),
                    abs(data["integratedRmsDb"] - db(np.sqrt(np.mean(window ** 2)))), abs(data["maxPeakDb"] - db(np.abs(window).max())))
        print("%d %.6f" % (len(rms), worst) if len(rms) == len(data["rmsDb"]) else "bins %d %d" % (len(rms), len(data["rmsDb"])))
    elif command == "onsets":
        rate, x, _ = read(args[0])
        env = np.abs(x).max(axis=1)
        threshold = 0.5 * env.max()
        above = np.flatnonzero(env > threshold)
        onsets = [above[0]] + [b for a, b in zip(above[:-1], above[1:]) if b - a > rate * 0.1]
        print(" ".join("%.5f" % (o / rate) for o in onsets))


if __name__ == "__main__":
    main()
