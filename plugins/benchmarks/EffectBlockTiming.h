#pragma once

#include "audioengine/dsp/Denormals.h"
#include "audioengine/model/Plugin.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

namespace quillmoor::benchmarks
{
/** The block the effect benchmarks time: 128 stereo frames at 48 kHz. */
inline constexpr int effectBlockSize = 128;
inline constexpr double effectRate = 48000.0;

/** Roughly pink stereo noise (Paul Kellet's economy filter over white noise), the same
    every run: the programme the effect benchmarks process. */
inline juce::AudioBuffer<float> pinkNoise (int samples)
{
    juce::AudioBuffer<float> b (2, samples);
    juce::Random random (5);

    for (int c = 0; c < 2; ++c)
    {
        float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
        for (int i = 0; i < samples; ++i)
        {
            const auto white = random.nextFloat() * 2.0f - 1.0f;
            b0 = 0.99765f * b0 + white * 0.0990460f;
            b1 = 0.96300f * b1 + white * 0.2965164f;
            b2 = 0.57000f * b2 + white * 1.0526913f;
            b.setSample (c, i, 0.1f * (b0 + b1 + b2 + white * 0.1848f));
        }
    }

    return b;
}

/** Times `process` (given the render context of one block of pink noise) inside the
    denormal guard, and reports the share of one block's real time (2667 us at 48 kHz /
    128) as "percentOfBlock". The copy of the block (256 floats) is timed too: a few tens
    of ns. */
template <typename Process>
void timeEffectBlocks (benchmark::State& state, Process&& process)
{
    const auto source = pinkNoise (48000);
    juce::AudioBuffer<float> buffer (2, effectBlockSize);
    audioengine::PluginRenderContext context;
    context.destBuffer = &buffer;
    context.bufferNumSamples = effectBlockSize;
    int offset = 0;

    const audioengine::dsp::ScopedDenormalGuard noDenormals;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, offset, effectBlockSize);
        offset = (offset + effectBlockSize) % (source.getNumSamples() - effectBlockSize);

        process (context);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["percentOfBlock"] = benchmark::Counter (static_cast<double> (state.iterations()) * effectBlockSize / effectRate / 100.0,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace quillmoor::benchmarks
