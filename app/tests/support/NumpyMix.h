#pragma once

#include "testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillmoor::testing
{
/** One source file's part in a render, in seconds: where it sits on the timeline, where in
    the file it starts, its linear gains to the left and right output (a mono source feeds
    both sides, a stereo one each side its own channel), and its linear fades. */
struct MixPiece
{
    juce::File file;
    double offset = 0, start = 0, end = 0;
    double left = 1, right = 1;
    double fadeIn = 0, fadeOut = 0;
};

/** The largest sample difference between a render and the sum of the pieces, computed by
    numpy (1 when it could not be computed). */
inline double largestDifferenceFromMix (const juce::File& rendered, const std::vector<MixPiece>& pieces)
{
    juce::StringArray arguments { "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
def read(path):
    rate, data = w.read(path)
    scale = float(2 ** 31) if data.dtype == np.int32 else 1.0
    return rate, data.astype(np.float64).reshape(len(data), -1) / scale
rate, got = read(sys.argv[1])
expected = np.zeros_like(got)
args = sys.argv[2:]
for i in range(0, len(args), 8):
    _, src = read(args[i])
    offset, start, end = (round(float(x) * rate) for x in args[i + 1:i + 4])
    gains = [float(x) for x in args[i + 4:i + 6]]
    fade_in, fade_out = (round(float(x) * rate) for x in args[i + 6:i + 8])
    n = min(end - start, len(src) - offset, len(expected) - start)
    ramp = np.ones(n)
    if fade_in > 0:
        ramp[:fade_in] *= np.arange(fade_in) / fade_in
    if fade_out > 0:
        ramp[n - fade_out:] *= 1.0 - np.arange(fade_out) / fade_out
    for k in range(got.shape[1]):
        expected[start:start + n, k] += gains[min(k, 1)] * ramp * src[offset:offset + n, min(k, src.shape[1] - 1)]
print(np.abs(got - expected).max())
)", rendered.getFullPathName() };

    for (const auto& p : pieces)
    {
        arguments.add (p.file.getFullPathName());
        for (const auto value : { p.offset, p.start, p.end, p.left, p.right, p.fadeIn, p.fadeOut })
            arguments.add (juce::String (value, 9));
    }

    const auto finished = runPython (arguments);
    EXPECT_TRUE (finished.succeeded()) << finished.errors;
    return finished.succeeded() ? finished.output.trim().getDoubleValue() : 1.0;
}
} // namespace quillmoor::testing
