/*
 * Applies a smoothed input gain, then holds every sample within plus or minus the ceiling. The
 * envelope jumps to a louder level at once and sinks back slowly, and sets the gain that all
 * channels share. The envelope and the gain stage carry over between blocks; on the first block
 * the stage starts at its set gain instead of gliding to it.
 */
#include "plugins/effects/QuillmoorLimiter.h"

#include "plugins/effects/GainReductionReport.h"

namespace quillmoor
{
QuillmoorLimiter::QuillmoorLimiter (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info),
      inputGain (addFloatParam ("inputGain", "Input Gain", -12.0f, 24.0f, 0.0f, 0.5f)),
      ceiling (addFloatParam ("ceiling", "Ceiling", -12.0f, 0.0f, -0.3f, 0.1f)),
      release (addFloatParam ("release", "Release", 1.0f, 500.0f, 50.0f, 1.0f))
{
}

QuillmoorLimiter::~QuillmoorLimiter() = default;

void QuillmoorLimiter::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    inputStage.setRampDurationSeconds (0.02);
    inputStage.prepare ({ sampleRate, static_cast<juce::uint32> (maximumBlockSize), 2 });
    inputStage.setGainDecibels (inputGain->getCurrentValue());
    inputStage.reset();
    envelope = 0.0f;
}

void QuillmoorLimiter::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    inputStage.setGainDecibels (inputGain->getCurrentValue());
    if (firstBlockPending)
        inputStage.reset();

    const auto limit = dynamics::dbToGain (ceiling->getCurrentValue());
    const auto releaseMs = release->getCurrentValue();
    // The envelope's distance to the level shrinks to 1/e in about 0.16 of the Release time: 50 ms
    // at 48 kHz gives 0.9974, some 382 samples or 8 ms.
    const auto releaseCoefficient = releaseMs < 0.001f ? 0.0f : std::exp (-6283.1855f / (releaseMs * static_cast<float> (currentSampleRate)));
    const int numChannels = buffer.getNumChannels();

    // Without channels the envelope sinks as it would on silence, so a release under way goes on.
    if (numChannels == 0)
    {
        for (int i = 0; i < numSamples; ++i)
            envelope *= releaseCoefficient;
        return;
    }

    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), static_cast<size_t> (numChannels), static_cast<size_t> (numSamples));
    inputStage.process (juce::dsp::ProcessContextReplacing<float> (block));

    const auto report = dynamics::wantsGainReduction (*this);
    // Has to be taken here, after the input gain but before the loop overwrites the samples in
    // place.
    const auto inputPeak = report ? dynamics::blockPeak (buffer, numSamples) : 0.0f;
    auto* const* channels = buffer.getArrayOfWritePointers();

    for (int i = 0; i < numSamples; ++i)
    {
        const auto level = dynamics::channelLevelAt (buffer, i);
        envelope = envelope < level ? level : level + releaseCoefficient * (envelope - level);
        // With a limit of 0.5 and an envelope of 0.8 the gain is 0.625, which brings a peak of 0.8
        // down to 0.5.
        const auto gain = envelope > limit ? limit / envelope : 1.0f;

        for (int c = 0; c < numChannels; ++c)
            channels[c][i] = juce::jlimit (-limit, limit, channels[c][i] * gain);
    }

    if (report)
        dynamics::reportPeaks (*this, inputPeak, dynamics::blockPeak (buffer, numSamples));
}
} // namespace quillmoor
