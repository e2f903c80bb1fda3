#pragma once

#include "plugins/QuillmoorPlugin.h"

#include <juce_dsp/juce_dsp.h>

namespace quillmoor
{
/** A zero-latency peak limiter with input gain and a hard ceiling: instant attack, an
    exponential release, one gain for every channel. */
class QuillmoorLimiter final : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = "LIMITER";

    explicit QuillmoorLimiter (const audioengine::PluginCreationInfo&);
    ~QuillmoorLimiter() override;

    juce::String getName() const override { return "Limiter"; }
    juce::String getPluginType() override { return xmlTypeName; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, int numSamples) override;

    audioengine::AutomatableParameter* const inputGain;
    audioengine::AutomatableParameter* const ceiling;
    audioengine::AutomatableParameter* const release;

private:
    juce::dsp::Gain<float> inputStage;
    float envelope = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (QuillmoorLimiter)
};
} // namespace quillmoor
