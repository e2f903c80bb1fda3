#pragma once

#include "plugins/QuillmoorPlugin.h"

namespace quillmoor
{
/** A noise gate with hold and range: it opens while the level (of the key, when one is
    switched on and present) is above the threshold, stays open for the hold time after it
    falls, then closes toward the range gain with the release time. */
class QuillmoorGate final : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = "GATE";

    explicit QuillmoorGate (const audioengine::PluginCreationInfo&);
    ~QuillmoorGate() override;

    juce::String getName() const override { return "Noise Gate"; }
    juce::String getPluginType() override { return xmlTypeName; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, int numSamples) override;

    audioengine::AutomatableParameter* const threshold;
    audioengine::AutomatableParameter* const range;
    audioengine::AutomatableParameter* const attack;
    audioengine::AutomatableParameter* const hold;
    audioengine::AutomatableParameter* const release;

private:
    float gateGain = 0.0f;
    float holdSamplesLeft = 0.0f;
    bool isOpen = false;

    JUCE_DECLARE_NON_COPYABLE (QuillmoorGate)
};
} // namespace quillmoor
