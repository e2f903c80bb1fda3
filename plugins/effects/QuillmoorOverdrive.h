#pragma once

#include "plugins/QuillmoorPlugin.h"
#include "plugins/effects/Distortion.h"

#include <array>

namespace quillmoor
{
/** An overdrive: the input driven into a tanh or hard-clip shaper, freed of DC, darkened
    by the Tone low-pass and blended with the dry signal. */
class QuillmoorOverdrive final : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = "OVERDRIVE";

    explicit QuillmoorOverdrive (const audioengine::PluginCreationInfo&);
    ~QuillmoorOverdrive() override;

    juce::String getName() const override { return "Overdrive"; }
    juce::String getPluginType() override { return xmlTypeName; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, int numSamples) override;

    /** The shaping curve of a Character value: symmetric tanh ("Clean"), asymmetric tanh
        ("Warm") or a hard clip ("Hot", "Crunch"). */
    static float shape (float character, float x) noexcept;

    audioengine::AutomatableParameter* const drive;
    audioengine::AutomatableParameter* const tone;
    audioengine::AutomatableParameter* const character;
    audioengine::AutomatableParameter* const output;
    audioengine::AutomatableParameter* const mix;

private:
    distortion::LowPass toneFilter;
    juce::AudioBuffer<float> wetBuffer;
    std::array<float, 2> previousShaped {}, previousOutput {};
    float dcCoefficient = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (QuillmoorOverdrive)
};
} // namespace quillmoor
