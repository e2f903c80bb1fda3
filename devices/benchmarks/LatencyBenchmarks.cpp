// The spike search of the round-trip measurement on a full capture (1.5 s at 96 kHz) holding
// the probe 1000 samples late under -60 dBFS noise, beside a search that scans the found
// spikes from the start for every reference position.
#include "devices/LoopbackTester.h"

#include <benchmark/benchmark.h>

namespace
{
using quillmoor::LoopbackTester;

juce::AudioBuffer<float> capture()
{
    // The fixed seed gives the same probe and noise on each call, so both benchmarks search
    // identical data.
    juce::Random random (3);
    const auto probe = LoopbackTester::makeProbe (random);
    juce::AudioBuffer<float> result (1, 144000);
    for (int i = 0; i < result.getNumSamples(); ++i)
    {
        const int from = i - 1000;
        const float signal = from >= 0 && from < probe.getNumSamples() ? probe.getSample (0, from) : 0.0f;
        result.setSample (0, i, signal + 0.001f * (random.nextFloat() * 2.0f - 1.0f));
    }
    return result;
}

/** The same rules, with each reference's candidates found by a scan over the whole list. */
int scanEveryReference (const juce::AudioBuffer<float>& buffer)
{
    const auto n = buffer.getNumSamples();
    const auto* s = buffer.getReadPointer (0);
    std::vector<int> found;
    double average = 0.0;
    for (int k = 0, last = 0; k < n - 10; ++k)
    {
        const double v = std::abs (s[k]);
        // The noise averages about 0.0005 in magnitude, so the threshold settles near 0.0025,
        // above the noise's peak of 0.001. The average is updated only afterwards, so a spike does
        // not raise the bar for itself, and the gap of 20 samples keeps one spike from being
        // listed repeatedly.
        if (v > 5.0 * average && k > last + 20)
            found.push_back (last = k);
        average = 0.975 * average + 0.025 * v;
    }

    const auto& references = LoopbackTester::referencePositions();
    // An offset must beat 250 points, the worth of ten exact hits. Ties keep the earlier offset,
    // and -1 means none qualified.
    int best = 250, bestOffset = -1;
    for (int offset = 0; offset <= n - 2049; ++offset)
    {
        int score = 0, misses = 0;
        for (const auto reference : references)
        {
            // One past the widest accepted distance, so 6 means no spike was near.
            int nearest = 6;
            for (const auto spike : found)
            {
                // The spikes are in ascending order, so no later one can fall in the window.
                if (spike > reference + offset + 5)
                    break;
                if (std::abs (spike - reference - offset) <= 5)
                    nearest = std::min (nearest, std::abs (spike - reference - offset));
            }
            if (nearest > 5)
            {
                // Five misses are tolerated; the sixth discards the offset.
                if (misses++ == 5)
                {
                    score = 0;
                    break;
                }
                continue;
            }
            // A distance of 0 earns 25 points and 2 earns 9; 5 earns nothing, yet is not a miss.
            score += (5 - nearest) * (5 - nearest);
        }
        if (score > best)
        {
            best = score;
            bestOffset = offset;
        }
    }
    return bestOffset;
}

void BM_FindOffsetOfSpikes (benchmark::State& state)
{
    const auto buffer = capture();
    for (auto _ : state)
        benchmark::DoNotOptimize (LoopbackTester::findOffsetOfSpikes (buffer));
}
BENCHMARK (BM_FindOffsetOfSpikes)->Unit (benchmark::kMillisecond);

void BM_ScanEveryReference (benchmark::State& state)
{
    const auto buffer = capture();
    // Compared once before the timed loop, so the check adds nothing to the measured time.
    if (scanEveryReference (buffer) != LoopbackTester::findOffsetOfSpikes (buffer))
        state.SkipWithError ("the two searches disagree");
    for (auto _ : state)
        benchmark::DoNotOptimize (scanEveryReference (buffer));
}
BENCHMARK (BM_ScanEveryReference)->Unit (benchmark::kMillisecond);
} // namespace
