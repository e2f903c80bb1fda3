/*
 * Runs a block through a hard-knee compressor, then makeup gain, then a blend with a dry copy
 * taken beforehand. processBlock picks one of two gain paths: the JUCE compressor working on the
 * signal itself, or the envelope follower in compressFromKey when selectKey yields a key. Both
 * take their threshold and ratio from emulateKnee and their times from Attack and Release.
 * Envelopes and the makeup ramp last across blocks, so prepareToPlay has to reset them and size
 * the dry buffer before the first one.
 */
#include "plugins/effects/QuillmoorCompressor.h"

#include "plugins/effects/GainReductionReport.h"

namespace quillmoor
{
namespace
{
/** The compressor's ballistics coefficient for a time in ms: 0 below 1 us. */
float envelopeCoefficient (float milliseconds, double sampleRate) noexcept
{
    // The factor 2 pi leaves e^(-2 pi), about 0.2 %, of a step after the given time: 10 ms at 48
    // kHz gives exp (-0.0131) = 0.987. A coefficient of 0, which Attack 0 produces, makes the
    // envelope jump straight to the level.
    return milliseconds < 0.001f ? 0.0f
                                 : static_cast<float> (std::exp (-2.0 * juce::MathConstants<double>::pi * 1000.0 / sampleRate / milliseconds));
}
} // namespace

QuillmoorCompressor::QuillmoorCompressor (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info),
      threshold (addFloatParam ("threshold", "Threshold", -60.0f, 0.0f, -24.0f, 0.5f)),
      ratio (addFloatParam ("ratio", "Ratio", 1.0f, 20.0f, 4.0f, 0.1f)),
      knee (addFloatParam ("knee", "Knee", 0.0f, 40.0f, 6.0f, 0.5f)),
      attack (addFloatParam ("attack", "Attack", 0.0f, 1000.0f, 10.0f, 1.0f)),
      release (addFloatParam ("release", "Release", 10.0f, 3000.0f, 100.0f, 1.0f)),
      makeupGain (addFloatParam ("makeupGain", "Makeup Gain", -12.0f, 24.0f, 0.0f, 0.5f)),
      mix (addFloatParam ("mix", "Mix", 0.0f, 100.0f, 100.0f, 1.0f))
{
    addExternalKeyParam();
}

QuillmoorCompressor::~QuillmoorCompressor() = default;

// A wider knee raises the threshold a little and softens the ratio: -24 dB and 4:1 with a knee of
// 6 dB become -23.7 dB and about 3.84:1. A knee of 0 changes neither, and the floor of 1 keeps the
// law from turning into expansion.
QuillmoorCompressor::EffectiveLaw QuillmoorCompressor::emulateKnee (float thresholdDb, float ratioValue, float kneeDb) noexcept
{
    return { thresholdDb + 0.05f * kneeDb, std::max (1.0f, ratioValue + (ratioValue - 1.0f) * (kneeDb / -40.0f) * 0.35f) };
}

void QuillmoorCompressor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    const juce::dsp::ProcessSpec spec { sampleRate, static_cast<juce::uint32> (maximumBlockSize), 2 };
    compressor.prepare (spec);
    makeup.setRampDurationSeconds (0.02);
    makeup.prepare (spec);
    makeup.setGainDecibels (makeupGain->getCurrentValue());
    // Ends the ramp on the gain just set, so playback does not open with a 20 ms glide from an
    // older value.
    makeup.reset();
    dryBuffer.setSize (2, maximumBlockSize);
    keyFollower = {};
}

void QuillmoorCompressor::compressInPlace (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (buffer.getNumChannels() == 0)
        return;

    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), static_cast<size_t> (buffer.getNumChannels()),
                                        static_cast<size_t> (numSamples));
    compressor.process (juce::dsp::ProcessContextReplacing<float> (block));
}

void QuillmoorCompressor::compressFromKey (juce::AudioBuffer<float>& buffer, int numSamples, float thresholdDb, float ratioValue) noexcept
{
    keyFollower.attackCoefficient = envelopeCoefficient (attack->getCurrentValue(), currentSampleRate);
    keyFollower.releaseCoefficient = envelopeCoefficient (release->getCurrentValue(), currentSampleRate);

    const auto thresholdGain = juce::Decibels::decibelsToGain (thresholdDb, -200.0f);
    // At ratio 4 the exponent is -0.75: an envelope at twice the threshold, 6 dB over, gives
    // 2^-0.75 = 0.59, or -4.5 dB, which leaves 1.5 dB of the overshoot.
    const auto exponent = 1.0f / ratioValue - 1.0f;
    const auto key = dynamics::selectKey (*this);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto level = key.levelAt (i);
        auto& env = keyFollower.envelope;
        // The coefficient is the share of the old distance that remains, so a larger one reacts
        // more slowly. env refers to the member, which is how the envelope continues into the next
        // block.
        env = level + (level > env ? keyFollower.attackCoefficient : keyFollower.releaseCoefficient) * (env - level);
        const auto gain = env < thresholdGain ? 1.0f : std::pow (env / thresholdGain, exponent);

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.getWritePointer (c)[i] *= gain;
    }
}

void QuillmoorCompressor::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    const auto law = emulateKnee (threshold->getCurrentValue(), ratio->getCurrentValue(), knee->getCurrentValue());
    compressor.setThreshold (law.thresholdDb);
    compressor.setRatio (law.ratio);
    compressor.setAttack (attack->getCurrentValue());
    compressor.setRelease (release->getCurrentValue());

    makeup.setGainDecibels (makeupGain->getCurrentValue());
    if (firstBlockPending)
        makeup.reset();

    const auto wet = mix->getCurrentValue() / 100.0f;
    const auto report = dynamics::wantsGainReduction (*this);
    const auto inputPeak = report ? dynamics::blockPeak (buffer, numSamples) : 0.0f;
    const bool fullyWet = wet >= 0.999f;

    // The dry copy has to be taken before either path overwrites the buffer. At Mix 100 both the
    // copy and the later blend are skipped.
    if (! fullyWet)
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            dryBuffer.copyFrom (c, 0, buffer, c, 0, numSamples);

    if (dynamics::selectKey (*this))
        compressFromKey (buffer, numSamples, law.thresholdDb, law.ratio);
    else
        compressInPlace (buffer, numSamples);

    // Both peaks are measured around the compression alone, ahead of the makeup stage, so Makeup
    // Gain does not count in the reported reduction.
    if (report)
        dynamics::reportPeaks (*this, inputPeak, dynamics::blockPeak (buffer, numSamples));

    if (buffer.getNumChannels() > 0)
    {
        juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), static_cast<size_t> (buffer.getNumChannels()),
                                            static_cast<size_t> (numSamples));
        makeup.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    if (! fullyWet)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            auto* out = buffer.getWritePointer (c);
            const auto* dry = dryBuffer.getReadPointer (c);

            // Only the wet side carries makeup gain; the dry side is the untouched input.
            for (int i = 0; i < numSamples; ++i)
                out[i] = dry[i] * (1.0f - wet) + out[i] * wet;
        }
    }
}
} // namespace quillmoor
