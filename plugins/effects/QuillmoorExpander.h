#pragma once

#include "plugins/QuillmoorPlugin.h"

namespace quillmoor
{
/** A downward expander: below the threshold every dB the detector falls takes `ratio` dB
    off the output, never more than the range; with dry/wet mix and an optional key.
    Threshold, ratio, range and mix glide over 20 ms, so that moving them never zips. */
class QuillmoorExpander final : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = "EXPANDER";

    explicit QuillmoorExpander (const audioengine::PluginCreationInfo&);
    ~QuillmoorExpander() override;

    juce::String getName() const override { return "Expander"; }
    juce::String getPluginType() override { return xmlTypeName; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, int numSamples) override;

    audioengine::AutomatableParameter* const threshold;
    audioengine::AutomatableParameter* const ratio;
    audioengine::AutomatableParameter* const attack;
    audioengine::AutomatableParameter* const release;
    audioengine::AutomatableParameter* const range;
    audioengine::AutomatableParameter* const mix;

private:
    using Smoothed = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    float detectorEnvelope = 0.0f;
    Smoothed thresholdDb, ratioNow, rangeDb, wet;

    JUCE_DECLARE_NON_COPYABLE (QuillmoorExpander)
};
} // namespace quillmoor
