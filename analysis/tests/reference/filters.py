#!/usr/bin/env python3
"""Reference filters from scipy.

usage: filters.py lfilter in.raw b0 b1 b2 a1 a2 out.raw   (float32 in, float64 out)
       filters.py butter_highpass_gain cutoff sample_rate f1 f2 ...
           prints |H(f)|^2 of a 4th-order Butterworth high-pass (the zero-phase gain)
"""
import sys
import numpy as np
from scipy import signal

mode = sys.argv[1]
if mode == "lfilter":
    x = np.fromfile(sys.argv[2], dtype=np.float32).astype(np.float64)
    b0, b1, b2, a1, a2 = (float(v) for v in sys.argv[3:8])
    signal.lfilter([b0, b1, b2], [1.0, a1, a2], x).astype(np.float64).tofile(sys.argv[8])
elif mode == "butter_highpass_gain":
    cutoff, sample_rate = float(sys.argv[2]), float(sys.argv[3])
    freqs = np.array([float(v) for v in sys.argv[4:]])
    b, a = signal.butter(4, cutoff, btype="highpass", fs=sample_rate)
    _, h = signal.freqz(b, a, worN=freqs, fs=sample_rate)
    print(" ".join(repr(float(v)) for v in np.abs(h) ** 2))
else:
    sys.exit("unknown mode " + mode)
