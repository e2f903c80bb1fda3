#pragma once

#include "plugins/QuillmoorPlugin.h"

#include <juce_dsp/juce_dsp.h>

namespace quillmoor
{
/** A vibrato: a delay of 0 to 5 ms (scaled by Depth) per channel, swept by a sine or a
    triangle LFO and mixed with the dry signal. Depth and Mix glide over 50 ms so that
    moving them never clicks. */
class QuillmoorVibrato final : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = "VIBRATO";

    explicit QuillmoorVibrato (const audioengine::PluginCreationInfo&);
    ~QuillmoorVibrato() override;

    juce::String getName() const override { return "Vibrato"; }
    juce::String getPluginType() override { return xmlTypeName; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, int numSamples) override;

    audioengine::AutomatableParameter* const rate;
    audioengine::AutomatableParameter* const depth;
    audioengine::AutomatableParameter* const waveform;
    audioengine::AutomatableParameter* const mix;

private:
    using Line = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;
    using Smoothed = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    Line line { 4410 };
    double phase = 0.0;
    Smoothed swing, wet;

    JUCE_DECLARE_NON_COPYABLE (QuillmoorVibrato)
};
} // namespace quillmoor
