/*
 * Feeds the input into one delay line per active voice, reads each back at a sine-swept delay,
 * sums the voices into left and right with per-block pan gains and blends the sum with the dry
 * sound. Lines, phases and smoothed values carry over from block to block, and prepareToPlay has
 * to set them up first. Parameters are read once per block; Depth, Delay and Mix then move sample
 * by sample towards their new targets.
 */
#include "plugins/effects/QuillmoorChorus.h"

#include "plugins/effects/LfoShapes.h"

#include <cmath>

namespace quillmoor
{
QuillmoorChorus::QuillmoorChorus (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info),
      rate (addFloatParam ("rate", "Rate", 0.1f, 5.0f, 1.0f, 0.1f)),
      depth (addFloatParam ("depth", "Depth", 0.0f, 100.0f, 40.0f, 1.0f)),
      delay (addFloatParam ("delay", "Delay", 5.0f, 50.0f, 20.0f, 0.1f)),
      voices (addFloatParam ("voices", "Voices", 0.0f, 3.0f, 1.0f, 1.0f)),
      spread (addFloatParam ("spread", "Spread", 0.0f, 100.0f, 100.0f, 1.0f)),
      mix (addFloatParam ("mix", "Mix", 0.0f, 100.0f, 50.0f, 1.0f))
{
}

QuillmoorChorus::~QuillmoorChorus() = default;

void QuillmoorChorus::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    const juce::dsp::ProcessSpec spec { sampleRate, static_cast<juce::uint32> (std::max (1, maximumBlockSize)), 2 };
    for (auto& line : lines)
        line.prepare (spec);
    phases = { 0.0f, 0.25f, 0.5f, 0.75f };

    const auto steps = static_cast<int> (std::floor (sampleRate * 0.05));
    for (auto* smoothed : { &depthMs, &delayMs, &wet })
        smoothed->reset (steps);
}

void QuillmoorChorus::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    // Depth 100 is a swing of 5 ms, equal to the shortest Delay, so the swept delay does not go
    // below 0 ms.
    const auto targets = { std::pair { &depthMs, depth->getCurrentValue() * 0.05f }, std::pair { &delayMs, delay->getCurrentValue() },
                           std::pair { &wet, mix->getCurrentValue() * 0.01f } };
    for (const auto& [smoothed, target] : targets)
    {
        // The first block has no earlier setting to glide from, so it starts on the targets.
        if (firstBlockPending)
            smoothed->setCurrentAndTargetValue (target);
        else
            smoothed->setTargetValue (target);
    }

    // The parameter counts the voices beyond the first: 0 to 3 means 1 to 4 voices, and the
    // default 1 means two.
    const int n = 1 + std::clamp (static_cast<int> (std::lround (voices->getCurrentValue())), 0, maximumVoices - 1);
    const auto s = spread->getCurrentValue() * 0.01f;

    // A voice moved to one side is attenuated on the other side only.
    std::array<float, maximumVoices> leftGain {}, rightGain {};
    for (int v = 0; v < n; ++v)
    {
        // Positions run evenly from -s to s: three voices at Spread 100 sit at -1, 0 and 1. A
        // voice at 1 has a left gain of cos (90 degrees) = 0, one at 0.5 has 0.71, and a single
        // voice stays in the centre.
        const auto p = n == 1 ? 0.0f : s * (2.0f * static_cast<float> (v) / static_cast<float> (n - 1) - 1.0f);
        const auto away = std::cos (std::abs (p) * juce::MathConstants<float>::halfPi);
        leftGain[static_cast<size_t> (v)] = p > 0.0f ? away : 1.0f;
        rightGain[static_cast<size_t> (v)] = p < 0.0f ? away : 1.0f;
    }

    const auto increment = rate->getCurrentValue() / static_cast<float> (currentSampleRate);
    const auto wetScale = 1.0f / std::sqrt (static_cast<float> (n));
    const auto samplesPerMs = static_cast<float> (currentSampleRate / 1000.0);

    if (buffer.getNumChannels() < 1)
        return;
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto inL = left[i];
        const auto inR = right != nullptr ? right[i] : inL;
        const auto depthNow = depthMs.getNextValue();
        const auto delayNow = delayMs.getNextValue();
        const auto mixNow = wet.getNextValue();
        float sumL = 0.0f, sumR = 0.0f;

        for (size_t v = 0; v < static_cast<size_t> (n); ++v)
        {
            const auto lfo = std::sin (juce::MathConstants<float>::twoPi * phases[v]);
            lfo::advance (phases[v], increment);
            // At 48 kHz, Delay 20 and Depth 40 sweep between 18 and 22 ms, which is 864 to 1056
            // samples.
            const auto d = (lfo * depthNow + delayNow) * samplesPerMs;

            auto& line = lines[v];
            // Each push is paired with one pop on the same channel, which keeps the line's read
            // and write positions in step. Channel 1 therefore runs for a one-channel buffer too,
            // fed with the left input.
            line.pushSample (0, inL);
            line.pushSample (1, inR);
            sumL += leftGain[v] * line.popSample (0, d);
            sumR += rightGain[v] * line.popSample (1, d);
        }

        left[i] = inL * (1.0f - mixNow) + sumL * wetScale * mixNow;
        if (right != nullptr)
            right[i] = inR * (1.0f - mixNow) + sumR * wetScale * mixNow;
    }
}
} // namespace quillmoor
