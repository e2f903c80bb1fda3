#!/usr/bin/env python3
"""Reference real FFT: reads raw float32 samples, writes re/im pairs as raw float64."""
import sys
import numpy as np

samples = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
spectrum = np.fft.rfft(samples)
np.column_stack([spectrum.real, spectrum.imag]).astype(np.float64).tofile(sys.argv[2])
