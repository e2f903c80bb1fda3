"""Sound checks for external plug-ins, computed independently of the engine.

Usage:
  render_reference.py noise OUT.wav SECONDS RATE SEED
      writes stereo 32-bit float noise in [-0.5, 0.5)
  render_reference.py scaled RENDER.wav REFERENCE.wav FACTOR TOLERANCE
      exit 0 when every sample of RENDER is FACTOR x REFERENCE within TOLERANCE
      (REFERENCE may be longer; it is cut to RENDER's length); prints the largest error
"""
import sys

import numpy as np
from scipy.io import wavfile


def read(path):
    rate, data = wavfile.read(path)
    data = data.astype(np.float64)
    return data if data.ndim == 2 else data[:, None]


def main(argv):
    if argv[1] == "noise":
        out, seconds, rate, seed = argv[2], float(argv[3]), int(argv[4]), int(argv[5])
        rng = np.random.default_rng(seed)
        samples = rng.random((int(seconds * rate), 2), dtype=np.float64) - 0.5
        wavfile.write(out, rate, samples.astype(np.float32))
        return 0

    if argv[1] == "scaled":
        render, reference = read(argv[2]), read(argv[3])
        factor, tolerance = float(argv[4]), float(argv[5])
        n = render.shape[0]
        if reference.shape[0] < n or reference.shape[1] != render.shape[1]:
            print("shapes differ:", render.shape, reference.shape)
            return 1
        error = np.max(np.abs(render - factor * reference[:n]))
        print("largest error", error)
        return 0 if error <= tolerance else 1

    print("unknown command", argv[1])
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
