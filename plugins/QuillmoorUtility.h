#pragma once

#include "plugins/QuillmoorPlugin.h"

namespace quillmoor
{
/** The insertable utility: output gain, a balance-style pan, polarity per channel, stereo
    width and a mono sum. Gain and balance glide over 20 ms. */
class QuillmoorUtility final : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = "UTILITY";

    explicit QuillmoorUtility (const audioengine::PluginCreationInfo&);
    ~QuillmoorUtility() override;

    juce::String getName() const override { return "Utility"; }
    juce::String getPluginType() override { return xmlTypeName; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, int numSamples) override;

    /** Left and right gains of the balance for a pan of -100 .. 100: turning one way lowers
        only the other side, to silence at the end. */
    static std::pair<float, float> balanceGains (float pan) noexcept;

private:
    audioengine::AutomatableParameter* const gain;
    audioengine::AutomatableParameter* const pan;
    audioengine::AutomatableParameter* const phaseInvertL;
    audioengine::AutomatableParameter* const phaseInvertR;
    audioengine::AutomatableParameter* const width;
    audioengine::AutomatableParameter* const mono;

    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    Smoother gainSmoother { 0.0f }, leftSmoother { 0.0f }, rightSmoother { 0.0f };

    JUCE_DECLARE_NON_COPYABLE (QuillmoorUtility)
};
} // namespace quillmoor
