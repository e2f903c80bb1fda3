#pragma once

#include "plugins/QuillmoorPlugin.h"
#include "plugins/effects/Distortion.h"

namespace quillmoor
{
/** A tape saturation: a gentle tanh (asymmetric for every Character but "Clean"), blended
    with the dry signal, and a Warmth low-pass over the whole output. */
class QuillmoorTapeSaturation final : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = "TAPE_SATURATION";

    explicit QuillmoorTapeSaturation (const audioengine::PluginCreationInfo&);
    ~QuillmoorTapeSaturation() override;

    juce::String getName() const override { return "Tape Saturation"; }
    juce::String getPluginType() override { return xmlTypeName; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, int numSamples) override;

    audioengine::AutomatableParameter* const drive;
    audioengine::AutomatableParameter* const character;
    audioengine::AutomatableParameter* const warmth;
    audioengine::AutomatableParameter* const output;
    audioengine::AutomatableParameter* const mix;

private:
    distortion::LowPass warmthFilter;

    JUCE_DECLARE_NON_COPYABLE (QuillmoorTapeSaturation)
};
} // namespace quillmoor
