#pragma once

#include "plugins/QuillmoorPlugin.h"

#include <juce_dsp/juce_dsp.h>

namespace quillmoor
{
/** A feed-forward compressor with makeup gain, dry/wet mix and an optional side-chain key.

    The knee is emulated by moving the threshold and ratio of a hard-knee peak compressor:
    T' = T + 0.05 K and R' = max (1, R + (R - 1) (K / -40) 0.35). Without the key each
    channel follows its own peak envelope; with it one envelope of the key sets one gain
    for every channel. */
class QuillmoorCompressor final : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = "COMPRESSOR";

    explicit QuillmoorCompressor (const audioengine::PluginCreationInfo&);
    ~QuillmoorCompressor() override;

    juce::String getName() const override { return "Compressor"; }
    juce::String getPluginType() override { return xmlTypeName; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, int numSamples) override;

    /** The threshold (dB) and ratio the hard-knee law runs with for a knee of `kneeDb`. */
    struct EffectiveLaw
    {
        float thresholdDb = 0.0f, ratio = 1.0f;
    };
    static EffectiveLaw emulateKnee (float thresholdDb, float ratio, float kneeDb) noexcept;

    audioengine::AutomatableParameter* const threshold;
    audioengine::AutomatableParameter* const ratio;
    audioengine::AutomatableParameter* const knee;
    audioengine::AutomatableParameter* const attack;
    audioengine::AutomatableParameter* const release;
    audioengine::AutomatableParameter* const makeupGain;
    audioengine::AutomatableParameter* const mix;

private:
    juce::dsp::Compressor<float> compressor;
    juce::dsp::Gain<float> makeup;
    juce::AudioBuffer<float> dryBuffer;

    /** The key's peak envelope: the compressor's own law, one channel. */
    struct KeyFollower
    {
        float envelope = 0.0f, attackCoefficient = 0.0f, releaseCoefficient = 0.0f;
    } keyFollower;

    void compressFromKey (juce::AudioBuffer<float>&, int numSamples, float thresholdDb, float ratio) noexcept;
    void compressInPlace (juce::AudioBuffer<float>&, int numSamples) noexcept;

    JUCE_DECLARE_NON_COPYABLE (QuillmoorCompressor)
};

} // namespace quillmoor
