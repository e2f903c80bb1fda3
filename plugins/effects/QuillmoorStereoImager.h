#pragma once

#include "plugins/QuillmoorPlugin.h"

namespace quillmoor
{
/** A stereo imager: the signal in mid/side form with its own mid and side levels, a width
    on the side and a linear balance. A one-channel buffer passes unchanged. */
class QuillmoorStereoImager final : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = "STEREO_IMAGER";

    explicit QuillmoorStereoImager (const audioengine::PluginCreationInfo&);
    ~QuillmoorStereoImager() override;

    juce::String getName() const override { return "Stereo Imager"; }
    juce::String getPluginType() override { return xmlTypeName; }

    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>&, int numSamples) override;

    audioengine::AutomatableParameter* const width;
    audioengine::AutomatableParameter* const midGain;
    audioengine::AutomatableParameter* const sideGain;
    audioengine::AutomatableParameter* const balance;

private:
    JUCE_DECLARE_NON_COPYABLE (QuillmoorStereoImager)
};
} // namespace quillmoor
