#pragma once

#include "testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace quillmoor::testing
{
/** numpy's verdict on a render of gate instruments (GateInstrument.h): from round(start ×
    rate) to round(end × rate) the left channel is velocity / 127 and the right pitch / 127,
    silent elsewhere (120 bpm); each gate is {start ticks, end ticks, velocity, pitch}. The
    largest difference (1 when the script failed). */
inline double gateDifference (const juce::File& rendered, const std::vector<std::array<int, 4>>& gates)
{
    juce::StringArray arguments { "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
rate, got = w.read(sys.argv[1])
expected = np.zeros((len(got), 2), dtype=np.float32)
sample = lambda ticks: int(np.floor(ticks / 960.0 * 0.5 * rate + 0.5))
a = [int(x) for x in sys.argv[2:]]
for i in range(0, len(a), 4):
    expected[sample(a[i]):sample(a[i + 1]), 0] = np.float32(a[i + 2]) / np.float32(127)
    expected[sample(a[i]):sample(a[i + 1]), 1] = np.float32(a[i + 3]) / np.float32(127)
print(np.abs(got - expected).max())
)", rendered.getFullPathName() };
    for (const auto& g : gates)
        for (const auto value : g)
            arguments.add (juce::String (value));
    const auto finished = runPython (arguments);
    EXPECT_TRUE (finished.succeeded()) << finished.errors;
    return finished.succeeded() ? finished.output.trim().getDoubleValue() : 1.0;
}
} // namespace quillmoor::testing
