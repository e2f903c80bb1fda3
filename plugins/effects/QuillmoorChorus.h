#pragma once

#include "plugins/QuillmoorPlugin.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

namespace quillmoor
{
/** A chorus: one to four voices, each a short delay swept by its own sine LFO (the voices
    a quarter cycle apart), spread across the stereo field, summed at 1/sqrt(voices) and
    mixed with the dry signal. Delay, Depth and Mix glide over 50 ms so that moving them
    never clicks. */
class QuillmoorChorus final : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = "CHORUS";
    static constexpr int maximumVoices = 4;

    explicit QuillmoorChorus (const audioengine::PluginCreationInfo&);
    ~QuillmoorChorus() override;

    juce::String getName() const override { return "Chorus"; }
    juce::String getPluginType() override { return xmlTypeName; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, int numSamples) override;

    audioengine::AutomatableParameter* const rate;
    audioengine::AutomatableParameter* const depth;
    audioengine::AutomatableParameter* const delay;
    audioengine::AutomatableParameter* const voices;
    audioengine::AutomatableParameter* const spread;
    audioengine::AutomatableParameter* const mix;

private:
    using Line = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;
    using Smoothed = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    std::array<Line, maximumVoices> lines { Line (192000), Line (192000), Line (192000), Line (192000) };
    std::array<float, maximumVoices> phases { 0.0f, 0.25f, 0.5f, 0.75f };
    Smoothed depthMs, delayMs, wet;

    JUCE_DECLARE_NON_COPYABLE (QuillmoorChorus)
};
} // namespace quillmoor
