/*
 * Sweeps a short delay with a sine LFO and mixes the delayed signal with the dry one.
 * prepareToPlay sizes the line and snaps the smoothed controls; processBlock then sets new targets
 * and works sample by sample, both channels sharing one LFO phase and one set of smoothed values.
 * The phase, the line and each channel's last delayed sample, which feeds back into the line,
 * carry over from block to block.
 */
#include "plugins/effects/QuillmoorFlanger.h"

#include <cmath>

namespace quillmoor
{
QuillmoorFlanger::QuillmoorFlanger (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info),
      rate (addFloatParam ("rate", "Rate", 0.01f, 10.0f, 0.5f, 0.01f)),
      depth (addFloatParam ("depth", "Depth", 0.0f, 100.0f, 50.0f, 1.0f)),
      manual (addFloatParam ("delay", "Manual", 0.5f, 20.0f, 5.0f, 0.1f)),
      feedback (addFloatParam ("feedback", "Feedback", 0.0f, 95.0f, 50.0f, 1.0f)),
      mix (addFloatParam ("mix", "Mix", 0.0f, 100.0f, 50.0f, 1.0f))
{
}

QuillmoorFlanger::~QuillmoorFlanger() = default;

void QuillmoorFlanger::setTargets (bool snap)
{
    // Rate is absent because a new rate changes only the step of the phase, which itself stays
    // continuous.
    const std::pair<Smoothed*, float> targets[] = { { &manualMs, manual->getCurrentValue() },
                                                    { &sweep, depth->getCurrentValue() / 100.0f },
                                                    { &regeneration, feedback->getCurrentValue() / 100.0f },
                                                    { &wet, mix->getCurrentValue() / 100.0f } };
    for (const auto& [smoothed, target] : targets)
    {
        if (snap)
            smoothed->setCurrentAndTargetValue (target);
        else
            smoothed->setTargetValue (target);
    }
}

void QuillmoorFlanger::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // The longest delay is Manual at 20 ms times 9 at full depth, so 180 ms or about 8640 samples
    // at 48 kHz, with 4 to spare. A wider Manual range or sweep needs a longer line.
    line.setMaximumDelayInSamples (static_cast<int> (std::ceil (0.18 * sampleRate)) + 4);
    line.prepare ({ sampleRate, static_cast<juce::uint32> (std::max (1, maximumBlockSize)), 2 });
    phase = 0.0;
    leftState = rightState = 0.0f;

    const auto steps = static_cast<int> (std::floor (sampleRate * 0.05));
    for (auto* smoothed : { &manualMs, &sweep, &regeneration, &wet })
        smoothed->reset (steps);
    setTargets (true);
}

void QuillmoorFlanger::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    setTargets (firstBlockPending);
    const auto increment = static_cast<double> (rate->getCurrentValue()) / currentSampleRate;
    const auto maximum = static_cast<double> (line.getMaximumDelayInSamples());
    const auto ln9 = std::log (9.0);

    if (buffer.getNumChannels() < 1)
        return;
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;

    for (int i = 0; i < numSamples; ++i)
    {
        // At Depth 50 % the factor runs from 1/3 to 3, so a Manual of 5 ms swings between about
        // 1.67 and 15 ms.
        const auto lfo = std::sin (2.0 * juce::MathConstants<double>::pi * phase);
        const auto manualNow = static_cast<double> (manualMs.getNextValue());
        const auto depthNow = static_cast<double> (sweep.getNextValue());
        // Manual / 9^depth .. Manual x 9^depth.
        const auto d = static_cast<float> (std::clamp (std::exp (lfo * depthNow * ln9) * manualNow * currentSampleRate / 1000.0, 0.0, maximum));
        const auto fb = regeneration.getNextValue();
        const auto mixNow = wet.getNextValue();

        const auto run = [&] (float* channel, int k, float& state)
        {
            const auto x = channel[i];
            // The last delayed sample is subtracted, and as the feedback tops out at 0.95 the loop
            // dies away.
            line.pushSample (k, x - fb * state);
            const auto y = line.popSample (k, d);
            state = y;
            channel[i] = x * (1.0f - mixNow) + y * mixNow;
        };
        run (left, 0, leftState);
        if (right != nullptr)
            run (right, 1, rightState);

        phase += increment;
        // Wraps the phase into 0 .. 1, so that it keeps its precision however long the plugin
        // runs.
        phase -= std::floor (phase);
    }
}
} // namespace quillmoor
