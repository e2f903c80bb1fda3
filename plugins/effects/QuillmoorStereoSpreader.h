#pragma once

#include "plugins/QuillmoorPlugin.h"
#include "plugins/effects/DelayTimeCrossfade.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

namespace quillmoor
{
/** A Haas widener: the left channel passes unchanged, the right one is delayed by a few
    milliseconds, optionally smeared in phase by four all-passes, and blended with its
    undelayed self. Delay changes crossfade over 50 ms. A one-channel buffer passes
    unchanged. */
class QuillmoorStereoSpreader final : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = "STEREO_SPREADER";

    explicit QuillmoorStereoSpreader (const audioengine::PluginCreationInfo&);
    ~QuillmoorStereoSpreader() override;

    juce::String getName() const override { return "Stereo Spreader"; }
    juce::String getPluginType() override { return xmlTypeName; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, int numSamples) override;

    audioengine::AutomatableParameter* const spread;
    audioengine::AutomatableParameter* const delay;
    audioengine::AutomatableParameter* const freqSpread;
    audioengine::AutomatableParameter* const mix;

private:
    using Line = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;

    Line line { 4410 };
    DelayTimeCrossfade fade;
    bool initialised = false;
    std::array<float, 4> previousInputs {}, previousOutputs {};

    JUCE_DECLARE_NON_COPYABLE (QuillmoorStereoSpreader)
};
} // namespace quillmoor
