/*
 * Delays the right channel through a one-channel line and leaves the left one alone. Each block
 * turns the controls into a delay in samples and hands it to the crossfade, which then reads the
 * line once per sample. prepareToPlay clears the start flag, so the next block jumps to its delay
 * and later ones fade to theirs.
 */
#include "plugins/effects/QuillmoorStereoSpreader.h"

#include <cmath>

namespace quillmoor
{
QuillmoorStereoSpreader::QuillmoorStereoSpreader (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info),
      spread (addFloatParam ("spread", "Spread", 0.0f, 100.0f, 50.0f, 1.0f)),
      delay (addFloatParam ("delay", "Delay", 1.0f, 100.0f, 15.0f, 0.1f)),
      freqSpread (addFloatParam ("freqSpread", "Freq Spread", 0.0f, 100.0f, 0.0f, 1.0f)),
      mix (addFloatParam ("mix", "Mix", 0.0f, 100.0f, 100.0f, 1.0f))
{
}

QuillmoorStereoSpreader::~QuillmoorStereoSpreader() = default;

void QuillmoorStereoSpreader::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // 150 ms, the longest delay the controls reach, and one more sample.
    line.setMaximumDelayInSamples (static_cast<int> (std::ceil (sampleRate * 0.15)) + 1);
    line.prepare ({ sampleRate, static_cast<juce::uint32> (std::max (1, maximumBlockSize)), 1 });
    initialised = false;
    previousInputs = {};
    previousOutputs = {};
}

void QuillmoorStereoSpreader::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (buffer.getNumChannels() < 2)
        return;

    const auto s = spread->getCurrentValue() / 100.0f;
    const auto f = freqSpread->getCurrentValue() / 100.0f;
    const auto m = mix->getCurrentValue() / 100.0f;
    // Spread scales Delay by 0.5 to 1.5: 50 % keeps 15 ms at 15 ms (720 samples at 48 kHz), and
    // 100 % with 100 ms reaches the 150 ms the line is sized for.
    const auto d = static_cast<float> (currentSampleRate) * ((s + 0.5f) * delay->getCurrentValue() / 1000.0f);

    if (! initialised)
    {
        fade.snap (d, currentSampleRate);
        initialised = true;
    }
    else
    {
        fade.request (d);
    }

    if (numSamples < 1)
        return;

    // Four first-order all-passes smear the phase; near a = 1 they pass the signal unchanged.
    const auto a = 1.0f - 1.9f * f;
    auto* right = buffer.getWritePointer (1);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto input = right[i];
        auto x = input;
        if (f > 0.0f)
            for (size_t k = 0; k < previousInputs.size(); ++k)
            {
                // Each stage feeds the next. With f above 0 and up to 1, a stays between -0.9 and
                // 1, which keeps this recursion stable. At f = 0 the loop is skipped and the
                // stored history stays as it was.
                const auto y = a * x + previousInputs[k] - a * previousOutputs[k];
                previousInputs[k] = x;
                previousOutputs[k] = y;
                x = y;
            }

        line.pushSample (0, x);
        const auto delayed = fade.read (line, 0);
        fade.advance();
        // The dry share is the input from before the all-passes, so Mix at 0 gives the right
        // channel back unaltered.
        right[i] = input * (1.0f - m) + m * delayed;
    }
}
} // namespace quillmoor
