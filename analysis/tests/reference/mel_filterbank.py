#!/usr/bin/env python3
"""Reference Slaney mel filter bank with area normalisation, in double precision.

usage: mel_filterbank.py sample_rate n_fft n_mels fmin fmax out.raw  (writes float64, band-major)
"""
import sys
import numpy as np

sample_rate, n_fft, n_mels = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
fmin, fmax = float(sys.argv[4]), float(sys.argv[5])

f_sp = 200.0 / 3.0
min_log_hz = 1000.0
min_log_mel = min_log_hz / f_sp
logstep = np.log(6.4) / 27.0


def hz_to_mel(hz):
    hz = np.asarray(hz, dtype=np.float64)
    return np.where(hz < min_log_hz, hz / f_sp, min_log_mel + np.log(np.maximum(hz, 1e-12) / min_log_hz) / logstep)


def mel_to_hz(mel):
    mel = np.asarray(mel, dtype=np.float64)
    return np.where(mel < min_log_mel, f_sp * mel, min_log_hz * np.exp((mel - min_log_mel) * logstep))


edges_hz = mel_to_hz(np.linspace(hz_to_mel(fmin), hz_to_mel(fmax), n_mels + 2))
bin_freqs = np.arange(n_fft // 2 + 1) * sample_rate / n_fft

weights = np.zeros((n_mels, n_fft // 2 + 1))
for m in range(n_mels):
    lower, centre, upper = edges_hz[m], edges_hz[m + 1], edges_hz[m + 2]
    rising = (bin_freqs - lower) / (centre - lower)
    falling = (upper - bin_freqs) / (upper - centre)
    weights[m] = np.maximum(0.0, np.minimum(rising, falling))
    weights[m] *= 2.0 / (upper - lower)

weights.astype(np.float64).tofile(sys.argv[6])
