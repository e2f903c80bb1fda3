#pragma once

#include "plugins/QuillmoorPlugin.h"

namespace quillmoor
{
/** A bitcrusher: each sample quantised to Bit Depth bits, taken only every Rate Reduction
    samples and held in between, blended with the dry signal. */
class QuillmoorBitcrusher final : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = "BITCRUSHER";

    explicit QuillmoorBitcrusher (const audioengine::PluginCreationInfo&);
    ~QuillmoorBitcrusher() override;

    juce::String getName() const override { return "Bitcrusher"; }
    juce::String getPluginType() override { return xmlTypeName; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, int numSamples) override;

    audioengine::AutomatableParameter* const bitDepth;
    audioengine::AutomatableParameter* const sampleRateReduction;
    audioengine::AutomatableParameter* const mix;

private:
    float heldLeft = 0.0f, heldRight = 0.0f;
    std::int32_t holdCounter = 0;

    JUCE_DECLARE_NON_COPYABLE (QuillmoorBitcrusher)
};
} // namespace quillmoor
