/*
 * Writes each channel into a delay line and reads it back at a distance swept by one LFO, so both
 * channels bend in pitch together. The phase and the two smoothers carry over from block to block;
 * prepareToPlay restarts the phase and sets the glide length, which depends on the sample rate.
 */
#include "plugins/effects/QuillmoorVibrato.h"

#include "plugins/effects/LfoShapes.h"

#include <cmath>

namespace quillmoor
{
QuillmoorVibrato::QuillmoorVibrato (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info),
      rate (addFloatParam ("rate", "Rate", 0.1f, 15.0f, 5.0f, 0.1f)),
      depth (addFloatParam ("depth", "Depth", 0.0f, 100.0f, 30.0f, 1.0f)),
      waveform (addFloatParam ("waveform", "Waveform", 0.0f, 1.0f, 0.0f, 1.0f)),
      mix (addFloatParam ("mix", "Mix", 0.0f, 100.0f, 100.0f, 1.0f))
{
}

QuillmoorVibrato::~QuillmoorVibrato() = default;

void QuillmoorVibrato::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    line.prepare ({ sampleRate, static_cast<juce::uint32> (std::max (1, maximumBlockSize)), 2 });
    phase = 0.0;
    // The 50 ms glide in whole samples, 2400 at 48 kHz.
    const auto steps = static_cast<int> (std::floor (sampleRate * 0.05));
    swing.reset (steps);
    wet.reset (steps);
}

void QuillmoorVibrato::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    const auto depthTarget = depth->getCurrentValue() / 100.0f;
    const auto mixTarget = mix->getCurrentValue() / 100.0f;
    // The first block takes the control values at once; otherwise it would open with a glide from
    // whatever the smoothers held.
    if (firstBlockPending)
    {
        swing.setCurrentAndTargetValue (depthTarget);
        wet.setCurrentAndTargetValue (mixTarget);
    }
    else
    {
        swing.setTargetValue (depthTarget);
        wet.setTargetValue (mixTarget);
    }

    const bool triangle = std::lround (waveform->getCurrentValue()) == 1;
    const auto increment = static_cast<double> (rate->getCurrentValue()) / currentSampleRate;
    // The sweep asks for at most 5 ms, 240 samples at 48 kHz; the clamp below keeps the read
    // inside the line at very high sample rates.
    const auto maximum = static_cast<double> (line.getMaximumDelayInSamples());
    const int channels = std::min (buffer.getNumChannels(), 2);
    auto* const* data = buffer.getArrayOfWritePointers();

    for (int i = 0; i < numSamples; ++i)
    {
        const auto lfoValue = lfo::sineOrTriangle (triangle, phase - std::floor (phase));
        // The smoothers step once per frame, outside the channel loop. Stepping them per channel
        // would halve the glide time in stereo and give the two sides different delays.
        const auto depthNow = static_cast<double> (swing.getNextValue());
        const auto mixNow = wet.getNextValue();
        // 0 .. 5 ms x depth; writing before reading makes a delay of 0 the current sample.
        const auto d = static_cast<float> (std::clamp ((0.5 * lfoValue + 0.5) * depthNow * 5.0 / 1000.0 * currentSampleRate, 0.0, maximum));

        for (int k = 0; k < channels; ++k)
        {
            const auto x = data[k][i];
            line.pushSample (k, x);
            data[k][i] = x * (1.0f - mixNow) + line.popSample (k, d) * mixNow;
        }

        // The phase moves on only after both channels have used it.
        lfo::advance (phase, increment);
    }
}
} // namespace quillmoor
